// What an update keeps: each item of a feed's document judged against the entries the feed
// already has, and the new ones stored. The rule, as a reader sees it:
//
// - An item dated before the feed's newest entry is old: it is dropped on its date alone.
// - An item dated after it is new. When an entry has its guid (Atom: its id), the item is that
//   entry's edit and takes its place, deleted or not; an entry stored before with that very date
//   (then in the far future) is the item itself, and stays as it is.
// - Any other item (dated at the newest date, undated, or dated in the far future) is new unless
//   it is the same as an entry of the feed stored before this document, live or deleted. Two
//   items are the same when both have a guid and the guids are equal; when one of them has none,
//   when their link, title and date are equal (two undated items share their date; without link
//   and title, their text is compared). An entry this document replaces by an edit is the same as
//   no item by its link, title and date.
// - The document lists every entry one of its items is the same as, and every entry it makes; a
//   deleted entry the last document listed is kept through the exit (reader_entry_may_return).
//
// An item is judged before it is built and reads only what its verdict needs (its date, then its
// guid, then its link, title and text); the entry takes the dates the verdict read. The feed's
// newest date, and what counts as the far future, are kept by the document level (feed_parse.cpp).
#include "reader/feed_parse_internal.h"

// ---- What an entry is known by ----------------------------------------------------------

static buffer feed_entry_link(reader *r, const entry *e) {
  if (entry_get_type(e) == feed_type_rss) return e->rss.link;
  return reader_find_atom_link_href(r, e->id, e->atom.atom_link_count, atom_link_owner_entry, atom_link_rel_alternate);
}

static buffer feed_entry_text(const entry *e) {
  if (entry_get_type(e) == feed_type_rss) return e->rss.description;
  return e->atom.content.used ? e->atom.content : e->atom.summary;
}

// ---- Tables of the feed's entries --------------------------------------------------------

static void feed_table_log_no_memory() {
  log_append_string(string_lit("Feed error: No memory for the table of the feed's entries; the parse walks the feed.\n"));
}

// A table with room for count places before it grows, and for links entries chained by their
// key; in the scratch arena when it has no links, takes no more than a quarter of what is free
// there and the arena's state outlives the table, else in memory of its own.
static void feed_table_init(feed_parse_context *c, feed_entry_table *t, u64 count, bool in_scratch, u32 links = 0) {
  *t = feed_entry_table{};
  u64 capacity = 64;
  while (capacity < 2 * count + 2 && capacity < (1ull << 31)) capacity *= 2;
  u64 bytes = capacity * sizeof(u64);
  if (in_scratch && !links && bytes <= buffer_free_bytes(*c->scratch) / 4) {
    t->places = buffer_push_array(c->scratch, u64, capacity);
    if (t->places) memory_zero(t->places, bytes);
  }
  if (!t->places) {
    t->block = memory_alloc(bytes + (u64)links * sizeof(feed_key_link), nullptr);
    t->places = (u64 *)t->block.data;
  }
  if (!t->places) feed_table_log_no_memory();
  else if (links) t->links = (feed_key_link *)(t->places + capacity);
  t->capacity = (u32)capacity;
}

static void feed_table_release(feed_entry_table *t) {
  memory_free(&t->block);
  *t = feed_entry_table{};
}

// Appends to a list that grows in memory of its own, reserved (address space for at most `most`
// bytes) when its first record comes; false without memory.
static bool feed_list_push(arena *a, buffer *list, const void *bytes, u64 size, u64 most) {
  if (!a->memory.data) {
    if (!arena_reserve(a, most, 0, KiB(64), "Feed parse list", arena_flag_double | arena_flag_quiet)) return false;
    *list = arena_view(a);
  }
  void *at = arena_push(a, list, size, 8);
  if (at) memory_copy(at, bytes, size);
  return at != nullptr;
}

// Where a hash starts probing: its bits spread over the whole table, as texts that differ only
// in their last bytes (numbered ids) give hashes that differ in few bits.
static u32 feed_table_start(const feed_entry_table *t, u32 hash) {
  return (u32)(((u64)hash * 0x9E3779B97F4A7C15ull) >> 32) & (t->capacity - 1);
}

static void feed_table_place(feed_entry_table *t, u64 value) {
  u32 mask = t->capacity - 1;
  for (u32 i = feed_table_start(t, (u32)(value >> 32));; i = (i + 1) & mask) {
    WORK_COUNT(reader_steps, 1);
    if (t->places[i] == value) return;
    if (!t->places[i]) {
      t->places[i] = value;
      t->used += 1;
      return;
    }
  }
}

// Twice the places in memory of its own, every place taken over. Only the table of unique ids
// grows: a table by key would lose its chains, whose links are not copied.
static bool feed_table_grow(feed_entry_table *t) {
  invariant(!t->links);
  if (t->capacity >= (1u << 31)) return false;
  feed_entry_table grown = {};
  grown.capacity = t->capacity * 2;
  grown.block = memory_alloc((u64)grown.capacity * sizeof(u64), nullptr);
  grown.places = (u64 *)grown.block.data;
  if (!grown.places) return false;
  for (u32 i = 0; i < t->capacity; ++i)
    if (t->places[i]) feed_table_place(&grown, t->places[i]);
  memory_free(&t->block);
  *t = grown;
  return true;
}

static entry *feed_table_entry(const feed_entry_table *t, u32 i, reader *r) {
  u32 slot = (u32)t->places[i] - 1;
  return slot < r->entries.high_water ? (entry *)pool_get(&r->entries, sizeof(entry), slot) : nullptr;
}

// Files an entry in the table of unique ids, one place per id: when an entry with the same id
// (same) is filed under the hash already, the entry is not filed again, so entries that share a
// unique id cost one place and a probe meets each id once, however many of them there are. A
// place whose entry no longer holds it (freed during the parse, its slot perhaps taken by
// another entry) is taken over, so replaced entries do not pile up places under their id either.
template <class Same, class Holds>
static void feed_table_put(feed_entry_table *t, u32 hash, reader *r, const entry *e, Same same, Holds holds,
                           bool take_over = false) {
  if (!t->places) return;
  u32 mask = t->capacity - 1, vacant = UINT32_MAX;
  u64 value = (u64)hash << 32 | (pool_index_of(&r->entries, sizeof(entry), e) + 1);
  for (u32 i = feed_table_start(t, hash); t->places[i]; i = (i + 1) & mask) {
    WORK_COUNT(reader_steps, 1);
    if ((u32)(t->places[i] >> 32) != hash) continue;
    entry *k = feed_table_entry(t, i, r);
    if (k && same(k)) {
      if (take_over) t->places[i] = value;
      return;
    }
    if (vacant == UINT32_MAX && (!k || !holds(k))) vacant = i;
  }
  if (vacant != UINT32_MAX) {
    t->places[vacant] = value;
    return;
  }
  if (2 * ((u64)t->used + 1) > t->capacity && !feed_table_grow(t)) {
    // Without memory the entries it misses could not be found: it is given up as a whole.
    feed_table_log_no_memory();
    feed_table_release(t);
    return;
  }
  feed_table_place(t, value);
}

// The first entry filed under the hash that passes the test.
template <class F>
static entry *feed_table_find(const feed_entry_table *t, u32 hash, reader *r, F matches) {
  u32 mask = t->capacity - 1;
  for (u32 i = feed_table_start(t, hash); t->places[i]; i = (i + 1) & mask) {
    WORK_COUNT(reader_steps, 1);
    if ((u32)(t->places[i] >> 32) != hash) continue;
    entry *e = feed_table_entry(t, i, r);
    if (e && matches(e)) return e;
  }
  return nullptr;
}

static u32 feed_text_hash(buffer text) { return fasthash32(text.data, text.used, 0); }

// ---- Unique ids --------------------------------------------------------------------------

static bool feed_entry_is_mine(const feed_parse_context *c, entry *e) {
  return entry_is_live(e) && e->feed_id == c->f->id;
}

// With take_over, the entry takes the place of the one its id finds (which it replaces).
static void feed_guid_put(feed_parse_context *c, entry *e, bool take_over = false) {
  buffer guid = entry_get_guid(e);
  if (!guid.used) return;
  u32 hash = feed_text_hash(guid);
  feed_table_put(
      &c->guids, hash, c->r, e,
      [&](entry *k) { return k != e && feed_entry_is_mine(c, k) && string_equal(entry_get_guid(k), guid); },
      [&](entry *k) { return feed_entry_is_mine(c, k) && feed_text_hash(entry_get_guid(k)) == hash; }, take_over);
}

void feed_guids_begin(feed_parse_context *c, u64 items) {
  c->known_count = c->f->entry_count;
  c->known_bare = 0;
  feed_table_init(c, &c->guids, (u64)c->f->entry_count + items, true);
  reader_each_feed_entry(c->r, c->f->id, [&](entry *e) {
    c->known_bare += entry_get_guid(e).used == 0;
    if (c->guids.places) feed_guid_put(c, e);
    return false;
  });
}

static entry *feed_guid_find(feed_parse_context *c, buffer guid) {
  if (!guid.used) return nullptr;
  if (!c->guids.places) return reader_find_entry_by_guid(c->r, c->f->id, guid);
  return feed_table_find(&c->guids, feed_text_hash(guid), c->r, [&](entry *e) {
    return feed_entry_is_mine(c, e) && string_equal(entry_get_guid(e), guid);
  });
}

// ---- Items known by their key ------------------------------------------------------------

// Whether an item's key is needed (it has neither link nor title) to read its text.
static bool feed_item_needs_text(const feed_item &item) { return !item.link.used && !item.title.used; }

static feed_item feed_item_of_entry(reader *r, const entry *e) {
  feed_item item = {reader_entry_date(e), entry_get_guid(e), feed_entry_link(r, e), entry_get_title(e), {}};
  if (feed_item_needs_text(item)) item.text = feed_entry_text(e);
  return item;
}

static u32 feed_item_key_hash(const feed_item &k) {
  u32 h = fasthash32(k.link.data, k.link.used, 0x51ED27u);
  h = fasthash32(k.title.data, k.title.used, h);
  u64 day = date_to_number(k.d);
  h = fasthash32(&day, sizeof day, h);
  return feed_item_needs_text(k) ? fasthash32(k.text.data, k.text.used, h) : h;
}

static bool feed_item_keys_equal(const feed_item &a, const feed_item &b) {
  return string_equal(a.link, b.link) && string_equal(a.title, b.title) && date_to_number(a.d) == date_to_number(b.d) &&
         (!feed_item_needs_text(a) || string_equal(a.text, b.text));
}

// An entry of the feed stored before the parse: only such an entry makes an item known by its
// key. Two items of one document that share a link, a title and a date are two items.
static bool feed_entry_was_stored(const feed_parse_context *c, entry *k) {
  return feed_entry_is_mine(c, k) && k->id <= c->known_entries;
}

// An entry stored before the parse that an item of this document replaces (its edit): its
// unique id now finds the entry made in its place. It no longer answers for its key, so an item
// that shares the key it had is not taken for the edited one.
static bool feed_entry_is_replaced(feed_parse_context *c, entry *k) {
  // Only an edit stored by this document replaces an entry: until one is, no id is looked up.
  if (!c->replaced_any) return false;
  buffer guid = entry_get_guid(k);
  if (!guid.used || !c->guids.places) return false;
  entry *now = feed_guid_find(c, guid);
  return now && now != k && now->id > c->known_entries;
}

static bool feed_entry_answers_by_key(feed_parse_context *c, entry *k) {
  return feed_entry_was_stored(c, k) && !feed_entry_is_replaced(c, k);
}

static entry *feed_key_link_entry(feed_parse_context *c, const feed_entry_table *t, u32 link) {
  u32 slot = t->links[link - 1].slot;
  return slot < c->r->entries.high_water ? (entry *)pool_get(&c->r->entries, sizeof(entry), slot) : nullptr;
}

// Files the entry behind the entries with the same key, or in a place of its own. The table was
// made for every entry the feed had, so it never fills.
static void feed_key_file(feed_parse_context *c, feed_entry_table *t, entry *e, const feed_item &key) {
  reader *r = c->r;
  u32 hash = feed_item_key_hash(key), mask = t->capacity - 1, link = t->link_count++;
  t->links[link] = feed_key_link{pool_index_of(&r->entries, sizeof(entry), e), 0};
  u32 i = feed_table_start(t, hash);
  for (; t->places[i]; i = (i + 1) & mask) {
    WORK_COUNT(reader_steps, 1);
    if ((u32)(t->places[i] >> 32) != hash) continue;
    u32 first = (u32)t->places[i];
    if (!feed_item_keys_equal(feed_item_of_entry(r, feed_key_link_entry(c, t, first)), key)) continue;
    t->links[link].next = t->links[first - 1].next;
    t->links[first - 1].next = link + 1;
    return;
  }
  t->places[i] = (u64)hash << 32 | (link + 1);
  t->used += 1;
}

// The entries stored before the parse by their key: all of them (bare false), or those without a
// unique id, against which an item with one is matched. Each is made when an item first needs it.
static void feed_keys_begin(feed_parse_context *c, feed_entry_table *t, bool bare) {
  reader *r = c->r;
  (bare ? c->keys_bare_built : c->keys_any_built) = true;
  u32 count = bare ? c->known_bare : c->known_count;
  feed_table_init(c, t, count, false, count);
  if (!t->places) return;
  reader_each_feed_entry(r, c->f->id, [&](entry *k) {
    if (!feed_entry_was_stored(c, k) || (bare && entry_get_guid(k).used)) return false;
    invariant(t->link_count < count);
    feed_key_file(c, t, k, feed_item_of_entry(r, k));
    return false;
  });
}

// The first entry that still answers for the key at place i. Those that no longer do are taken
// out of its chain on the way, so each is passed over once however many items ask. A place left
// without entries stays taken (marked listed), so the probes that pass it go on.
static entry *feed_key_first(feed_parse_context *c, feed_entry_table *t, u32 i) {
  u32 link = (u32)t->places[i] & ~feed_key_listed;
  u32 listed = (u32)t->places[i] & feed_key_listed;
  entry *k = nullptr;
  for (; link; link = t->links[link - 1].next) {
    WORK_COUNT(reader_steps, 1);
    k = feed_key_link_entry(c, t, link);
    if (k && feed_entry_answers_by_key(c, k)) break;
    k = nullptr;
  }
  t->places[i] = (t->places[i] & ~(u64)UINT32_MAX) | (link ? listed | link : feed_key_listed);
  return k;
}

// The item is the same as every entry that answers for the key at place i: the document lists
// each, once however many of its items share the key.
static void feed_key_list(feed_parse_context *c, feed_entry_table *t, u32 i) {
  if ((u32)t->places[i] & feed_key_listed) return;
  for (u32 link = (u32)t->places[i]; link; link = t->links[link - 1].next) {
    WORK_COUNT(reader_steps, 1);
    entry *k = feed_key_link_entry(c, t, link);
    if (k && feed_entry_answers_by_key(c, k)) reader_listing_mark(c->r, k);
  }
  t->places[i] |= feed_key_listed;
}

// The entries stored before the parse (without a unique id, when bare) that the item is the same
// as by its key, each listed by the document; the first of them, or null.
static entry *feed_key_find(feed_parse_context *c, const feed_item &item, bool bare) {
  reader *r = c->r;
  if (!(bare ? c->known_bare : c->known_count)) return nullptr;
  feed_entry_table *t = bare ? &c->keys_bare : &c->keys_any;
  if (!(bare ? c->keys_bare_built : c->keys_any_built)) feed_keys_begin(c, t, bare);
  if (!t->places) {
    entry *first = nullptr;
    reader_each_feed_entry(r, c->f->id, [&](entry *k) {
      if (!feed_entry_answers_by_key(c, k) || (bare && entry_get_guid(k).used) ||
          !feed_item_keys_equal(feed_item_of_entry(r, k), item))
        return false;
      reader_listing_mark(r, k);
      if (!first) first = k;
      return false;
    });
    return first;
  }
  u32 hash = feed_item_key_hash(item), mask = t->capacity - 1;
  for (u32 i = feed_table_start(t, hash); t->places[i]; i = (i + 1) & mask) {
    WORK_COUNT(reader_steps, 1);
    if ((u32)(t->places[i] >> 32) != hash) continue;
    entry *k = feed_key_first(c, t, i);
    if (!k || !feed_item_keys_equal(feed_item_of_entry(r, k), item)) continue;
    feed_key_list(c, t, i);
    return k;
  }
  return nullptr;
}

// ---- Judging an item ---------------------------------------------------------------------

// A date that is not past the limit, by which an entry can be judged.
static bool feed_date_judges(const feed_parse_context *c, date d) {
  return !date_is_zero(d) && !feed_date_is_far_future(c, d);
}

// The item is the same as the entry its unique id found: the document still lists it.
static feed_verdict feed_known_as(feed_parse_context *c, entry *same) {
  reader_listing_mark(c->r, same);
  return feed_verdict{feed_item_drop, same};
}

// Dated before the feed's newest date (and not in the far future): the first step of the verdict,
// which needs no text of the item.
static bool feed_item_dropped_by_date(const feed_parse_context *c, date d) {
  return reader_date_is_old(d, c->start_date, c->future_limit);
}

// By the item's date and unique id, for an item not dropped by its date: stored when dated after
// the feed's newest date, replacing the entry with its unique id unless that entry was stored
// before the parse with the very same date; at that date itself, undated or dated in the far
// future, dropped when an entry has its unique id, else to be judged by its key. An entry found
// the same is listed by the document.
static feed_verdict feed_item_judge(feed_parse_context *c, date d, buffer guid) {
  entry *same = feed_guid_find(c, guid);
  if (feed_date_judges(c, d) && date_greater(d, c->start_date)) {
    // Dated later than anything the feed had: new, or an edited item that takes its entry's place
    // (deleted or not). An entry stored before with this very date is the item itself (its date
    // was in the far future then), which stays as it is, deleted or not; within one document the
    // later copy of an item wins.
    if (same && same->id <= c->known_entries && date_to_number(reader_entry_date(same)) == date_to_number(d))
      return feed_known_as(c, same);
    return feed_verdict{feed_item_store, same};
  }
  // At the feed's newest date, which a feed that dates by the day or publishes several items in a
  // second gives its next items too, without a date or with one the far future makes meaningless,
  // the date cannot tell: the item is new unless an entry is the same item.
  if (same) return feed_known_as(c, same);
  return feed_verdict{feed_item_ask_key, nullptr};
}

// The same for an item the first verdict left to its key: stored unless an entry stored before
// the parse is the same (listed, then). An item without a unique id found the same as an entry
// with one is judged again once the document's other items are read: one of them may be that
// entry's edit, which replaces it.
static feed_verdict feed_item_judge_by_key(feed_parse_context *c, const feed_item &item, const xml_node *node) {
  entry *same = feed_key_find(c, item, item.guid.used != 0);
  if (!same) return feed_verdict{feed_item_store, nullptr};
  // An item element takes at least seven bytes of the document.
  if (!item.guid.used && entry_get_guid(same).used && !c->judging_again)
    feed_list_push(&c->judge_again_memory, &c->judge_again, &node, sizeof node, (c->document_bytes / 7 + 1) * sizeof node);
  return feed_verdict{feed_item_drop, nullptr};
}

// The verdict by the item's date and unique id, then, where those do not tell, by its key, which
// key_of gives (key_unread set when a text did not fit). An item found the same as an entry by its
// unique id is also the same as the entries without one that share its key: the document lists
// them too.
template <class KeyOf>
static feed_verdict feed_item_verdict(feed_parse_context *c, date d, buffer guid, const xml_node *node, KeyOf key_of) {
  feed_verdict v = feed_item_judge(c, d, guid);
  bool known_by_guid = v.action == feed_item_drop && v.match;
  if (v.action != feed_item_ask_key && !(known_by_guid && c->known_bare)) return v;
  feed_item key = key_of();
  if (known_by_guid) {
    // Quietly dropped all the same when a text of its key did not fit: those entries go unlisted.
    if (!c->key_unread) feed_key_find(c, key, true);
    return v;
  }
  if (c->key_unread) return feed_verdict{feed_item_ask_built, nullptr};
  return feed_item_judge_by_key(c, key, node);
}

// Each text read only when the verdict needs it: an item dropped by its date costs only its date,
// one known by its unique id its date and id. The dates are kept for the entry.
static feed_verdict feed_item_read_and_judge(feed_parse_context *c, const feed_item_reader &read,
                                             feed_entry_start *s) {
  const xml_node *item = s->item;
  date d = s->item_date = read.date_of(c, item, &s->published);
  if (feed_item_dropped_by_date(c, d)) return feed_verdict{feed_item_drop, nullptr};
  c->key_unread = false;
  buffer guid = feed_read_last(c, item, read.guid_name);
  if (c->key_unread) return feed_verdict{feed_item_ask_built, nullptr};
  return feed_item_verdict(c, d, guid, item, [&] {
    feed_item key = {d, guid, read.link_of(c, item), read.title_of(c, item), {}};
    if (feed_item_needs_text(key)) key.text = read.text_of(c, item);
    return key;
  });
}

// ---- Storing an item ---------------------------------------------------------------------

// The entries replaced so far, freed now: the feed's entry count and the store's pools are as if
// each had been freed when its item came.
static void feed_free_replaced(feed_parse_context *c) {
  u32 *pairs = (u32 *)c->replaced.data;
  for (u64 i = 0; i + 1 < c->replaced.used / 4; i += 2) {
    entry *e = (entry *)pool_get(&c->r->entries, sizeof(entry), pairs[i]);
    if (feed_entry_is_mine(c, e) && e->id == pairs[i + 1]) reader_delete_entry(c->r, e, c->f);
  }
  c->replaced.used = 0;
}

static bool feed_defer_free(feed_parse_context *c, entry *e) {
  // Without the table of unique ids the entry could still be found by its id and replaced twice.
  if (!c->guids.places) return false;
  // At most one pair for each entry the store can hold: the list is emptied as they are freed.
  u32 pair[2] = {pool_index_of(&c->r->entries, sizeof(entry), e), e->id};
  return feed_list_push(&c->replaced_memory, &c->replaced, pair, sizeof pair,
                        (u64)c->r->entries.max_entry_count * sizeof pair);
}

entry *feed_begin_entry(feed_parse_context *c, const feed_item_reader &read, const xml_node *item,
                        feed_entry_start *s) {
  reader *r = c->r;
  s->item = item;
  buffer_mark judge_mark = buffer_mark_begin(c->scratch);
  s->verdict = feed_item_read_and_judge(c, read, s);
  buffer_mark_rollback(&judge_mark);
  if (s->verdict.action == feed_item_drop) return nullptr;
  s->mark = reader_strings_mark(r);
  s->made = reader_made_mark_take(r);
  if (r->entries.entry_count >= r->entries.max_entry_count && c->replaced.used) feed_free_replaced(c);
  return reader_new_entry(r);
}

void feed_finish_entry(feed_parse_context *c, entry *e, const feed_entry_start &s, bool stored) {
  reader *r = c->r;
  feed *f = c->f;
  reader_keep_made_order(r, s.made, e->id, false);
  e->type = feed_get_type(f);
  feed_verdict verdict = s.verdict;
  date d = reader_entry_date(e);
  if (stored && verdict.action == feed_item_ask_built) {
    feed_item item = feed_item_of_entry(r, e);
    c->key_unread = false;
    verdict = feed_item_verdict(c, d, item.guid, s.item, [&] { return item; });
  }
  if (!stored || verdict.action == feed_item_drop) {
    reader_delete_entry(r, e, nullptr);
    reader_strings_rollback(r, s.mark);
    return;
  }
  if (!feed_date_is_far_future(c, d)) c->newest_seen = feed_date_later(c->newest_seen, d);
  reader_attach_entry(r, f, e);
  entry *older = verdict.match;
  if (older && feed_entry_is_mine(c, older)) {
    c->replaced_any = true;
    if (!feed_defer_free(c, older)) {
      reader_delete_entry(r, older, f);
      older = nullptr;
    }
  }
  feed_guid_put(c, e, older != nullptr);
  reader_listing_mark(r, e);
}

void feed_judge_again(feed_parse_context *c, void (*parse_item)(feed_parse_context *c, const xml_node *item)) {
  // Without an entry replaced, every such item is still the same as the entries it was found as.
  if (c->replaced_any) {
    const xml_node **items = (const xml_node **)c->judge_again.data;
    c->judging_again = true;
    for (u64 i = 0; i < c->judge_again.used / sizeof *items; ++i) {
      buffer_mark mark = buffer_mark_begin(c->scratch);
      parse_item(c, items[i]);
      buffer_mark_rollback(&mark);
    }
    c->judging_again = false;
  }
  c->judge_again.used = 0;
}

void feed_update_end(feed_parse_context *c) {
  if (c->replaced.used) feed_free_replaced(c);
  arena_release(&c->replaced_memory);
  arena_release(&c->judge_again_memory);
  feed_table_release(&c->guids);
  feed_table_release(&c->keys_any);
  feed_table_release(&c->keys_bare);
}

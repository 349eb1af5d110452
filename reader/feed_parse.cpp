// The document level of feed parsing: the XML parse, recognising the kind of feed, reshaping
// RSS 1.0 into the RSS form, and what the RSS and Atom readers share: texts, dates, starting a
// feed and its threshold date. What an update keeps of the items is decided in feed_update.cpp.
#include "reader/feed_parse_internal.h"

// ---- Names -------------------------------------------------------------------------------

buffer feed_error_name(u32 error) {
  static const char *const names[feed_error_count] = {
      "feed_error_none",
      "feed_error_parser_error",
      "feed_error_unsupported_rdf_structure",
      "feed_error_expected_channel_or_feed",
      "feed_error_feed_type_changed",
      "feed_error_no_space_for_feed",
  };
  const char *name = error < feed_error_count ? names[error] : "feed_error_unknown";
  return string_from_bytes(name, string_length(name));
}

static void feed_log(const char *text) { log_append(text, string_length(text)); }

static void feed_xml_log(buffer line) { log_append_string(line); }

// ---- Texts, numbers and dates ------------------------------------------------------------

bool feed_node_text(buffer *scratch, const xml_node *node, buffer *out, bool quiet) {
  *out = buffer{};
  const xml_node *first = node ? node->first_child : nullptr;
  if (!first) return true;
  // Most elements hold one text node: its bytes in the document serve as they are.
  if (!first->next && xml_node_is_text(first)) {
    *out = string_from_bytes(first->text.data, first->text.used);
    return true;
  }
  u64 need = 0;
  for (const xml_node *n = first; n; n = n->next) {
    if (xml_node_is_text(n)) need += n->text.used;
  }
  // The builder leaves out pieces that do not fit; a text cut short that way must not be stored
  // as if it were whole.
  if (need > buffer_free_bytes(*scratch)) {
    if (!quiet) feed_log("Feed error: A text is too long for the parser's scratch memory; it is left out.\n");
    return false;
  }
  buffer text = xml_node_text(node, scratch, quiet);
  *out = string_from_bytes(text.data, text.used);
  return true;
}

bool feed_read_date(feed_parse_context *c, const xml_node *element, date *out) {
  buffer_mark mark = buffer_mark_begin(c->scratch);
  buffer text = {};
  bool read = feed_node_text(c->scratch, element, &text, true);
  if (read) *out = feed_date_from_text(text);
  buffer_mark_rollback(&mark);
  return read;
}

buffer feed_attribute(const xml_node *element, buffer name) {
  xml_node *a = xml_find_attribute(element, name);
  return a ? string_from_bytes(a->value.data, a->value.used) : buffer{};
}

bool feed_set_string(reader *r, buffer *field, buffer text) {
  buffer value = *field;
  if (!reader_set_string(r, &value, text)) return false;
  *field = value;
  return true;
}

bool reader_set_string_from_node(reader *r, buffer *scratch, buffer *field, const xml_node *node) {
  buffer_mark mark = buffer_mark_begin(scratch);
  buffer text = {};
  bool ok = !feed_node_text(scratch, node, &text) || feed_set_string(r, field, text);
  buffer_mark_rollback(&mark);
  return ok;
}

bool feed_set_text(feed_parse_context *c, buffer *field, const xml_node *n, bool *set) {
  buffer text = {};
  if (!feed_node_text(c->scratch, n, &text) || !feed_text_replaces(*field, text)) return true;
  if (set) *set = true;
  return feed_set_string(c->r, field, text);
}

buffer feed_read_last(feed_parse_context *c, const xml_node *item, buffer name) {
  for (xml_node *n = item->last_child; n; n = n->previous) {
    if (!xml_is_element(n, name)) continue;
    buffer text = {};
    if (!feed_node_text(c->scratch, n, &text, true)) c->key_unread = true;
    else if (text.used) return text;
  }
  return buffer{};
}

s64 feed_parse_s64(buffer text) {
  bool overflowed = false;
  return text.used ? string_parse_integer(text.data, text.used, &overflowed) : 0;
}

s32 feed_parse_s32(buffer text) {
  s64 v = feed_parse_s64(text);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (s32)v;
}

date feed_date_from_text(buffer text) {
  // Feeds mix the two forms (ISO dates in RSS, RFC 822 in Atom), and no text is of both.
  date d = feed_parse_date_iso8601(text);
  if (!feed_date_is_usable(d)) d = feed_parse_date_rfc822(text);
  return feed_date_is_usable(d) ? d : date{};
}

// ---- Feeds and entries -------------------------------------------------------------------

// A threshold stored past the limit (before such dates were held back) is put where the feed's
// entries put it: at the newest of their dates that is not past the limit.
static date feed_threshold_of_entries(const feed_parse_context *c) {
  date newest = {};
  // The newest date does not depend on the order the entries are met in.
  reader_each_feed_entry(c->r, c->f->id, [&](entry *e) {
    date d = reader_entry_date(e);
    if (!feed_date_is_far_future(c, d)) newest = feed_date_later(newest, d);
    return false;
  });
  return newest;
}

date feed_threshold_after(const feed_parse_context *c, date stored) {
  if (feed_date_is_far_future(c, stored)) stored = c->start_date;
  return date_is_zero(stored) || date_greater(c->newest_seen, stored) ? c->newest_seen : stored;
}

static void feed_parse_clock(feed_parse_context *c) {
  c->known_entries = c->r->entry_counter;
  c->future_limit = reader_future_limit();
}

// A document of this size holds about one item as feeds write them (a title, a link, a date, a
// unique id and some text); the table of unique ids is made for that many and grows past it,
// so a document of smaller items costs a few doublings and a table of far more places than
// items does not spread the look-ups over memory.
#define FEED_ITEM_BYTES 512u

bool feed_parse_begin(feed_parse_context *c, u32 type, buffer url) {
  reader *r = c->r;
  feed_parse_clock(c);
  u64 items = c->document_bytes / FEED_ITEM_BYTES;
  if (c->f) {
    if (!reader_feed_accepts_type(c->f, type)) {
      *c->error = feed_error_feed_type_changed;
      return false;
    }
    c->start_date = reader_feed_newest_date(c->f);
    if (feed_date_is_far_future(c, c->start_date)) c->start_date = feed_threshold_of_entries(c);
    feed_guids_begin(c, items);
    reader_listing_begin(r, c->f);
    return true;
  }
  feed *f = reader_new_feed(r, type);
  if (!f) {
    *c->error = feed_error_no_space_for_feed;
    return false;
  }
  // A feed never exists without its settings record; both or neither.
  if (!reader_new_meta(r, f->id) || !feed_set_string(r, &f->url, url)) {
    reader_delete_feed(r, f);
    *c->error = feed_error_no_space_for_feed;
    return false;
  }
  reader_feed_url_changed(r, f);
  c->f = f;
  c->start_date = date{};
  feed_guids_begin(c, items);
  reader_listing_begin(r, f);
  return true;
}

// ---- RSS 1.0 -----------------------------------------------------------------------------

static void feed_node_unlink(xml_node *n) {
  xml_node *p = n->parent;
  if (n->previous) n->previous->next = n->next;
  else if (p) p->first_child = n->next;
  if (n->next) n->next->previous = n->previous;
  else if (p) p->last_child = n->previous;
  n->parent = n->next = n->previous = nullptr;
}

// Puts n among parent's children before the given child (at the end when there is none).
static void feed_node_insert_before(xml_node *parent, xml_node *before, xml_node *n) {
  n->parent = parent;
  n->next = before;
  n->previous = before ? before->previous : parent->last_child;
  if (n->previous) n->previous->next = n;
  else parent->first_child = n;
  if (before) before->previous = n;
  else parent->last_child = n;
  parent->empty = 0;
}

// The document names its items in an "rdf:Seq" inside the channel and lists them as siblings
// of the channel, with "image" or "textinput" possibly among them. The items are collected by
// name, checked against the list, and everything beside the channel moves into it where the
// list stood, so the RSS rules apply. Returns the channel, or null when the structure is not
// one this reader understands.
static xml_node *rdf_reshape(xml_node *root) {
  xml_node *channel = nullptr;
  for (xml_node *n = xml_first_child_element(root); n && !channel; n = xml_next_sibling_element(n))
    if (xml_is_element(n, string_lit("channel"))) channel = n;
  if (!channel) return nullptr;
  xml_node *first_item = nullptr;
  for (xml_node *n = xml_first_child_element(root); n && !first_item; n = xml_next_sibling_element(n))
    if (xml_is_element(n, string_lit("item"))) first_item = n;
  if (!first_item) return nullptr;
  xml_node *items = xml_find_element(channel, string_lit("items"));
  xml_node *seq = xml_first_child_element(items);
  if (!items || !xml_is_element(seq, string_lit("rdf:Seq"))) return nullptr;

  xml_node *li = xml_first_child_element(seq), *item = first_item;
  while (li && item) {
    if (!xml_is_element(li, string_lit("rdf:li"))) return nullptr;
    buffer resource = feed_attribute(li, "rdf:resource");
    if (!resource.used) resource = feed_attribute(li, "resource");
    buffer about = feed_attribute(item, "rdf:about");
    if (!resource.used || !string_equal(resource, about)) return nullptr;
    li = xml_next_sibling_element(li);
    do item = xml_next_sibling_element(item);
    while (item && !xml_is_element(item, string_lit("item")));
  }

  // The list's own children are detached with it; the items and their neighbours take its place.
  xml_node *after = items->parent == channel ? items->next : nullptr;
  xml_node *holder = items->parent;
  feed_node_unlink(items);
  if (holder != channel) after = nullptr;
  xml_node *n = root->first_child;
  while (n) {
    xml_node *next = n->next;
    if (n != channel && n->type == xml_node_type_element) {
      feed_node_unlink(n);
      feed_node_insert_before(channel, after, n);
    }
    n = next;
  }
  return channel;
}

// ---- Document ----------------------------------------------------------------------------

static bool feed_is_space_unit(const u8 *at, u32 unit, bool big_endian) {
  u8 c = unit == 1 ? at[0] : big_endian ? at[1] : at[0];
  bool high_zero = unit == 1 || (big_endian ? at[0] : at[1]) == 0;
  return high_zero && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// Servers often put a blank line before the XML declaration, which XML forbids; readers show
// such feeds anyway. White space (and only white space) before "<?xml" and a space is skipped, in
// the units of the byte-order mark's encoding; a mark stays in front of the declaration, in a
// copy (*copy, released by the caller), as it tells the encoding.
static buffer feed_skip_space_before_declaration(buffer document, buffer *copy) {
  *copy = buffer{};
  const u8 *d = document.data;
  u64 n = document.used, mark = 0;
  u32 unit = 1;
  bool big_endian = false;
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    mark = 3;
  } else if (n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
    mark = 2;
    unit = 2;
    big_endian = d[0] == 0xFE;
  }
  u64 at = mark;
  while (at + unit <= n && feed_is_space_unit(d + at, unit, big_endian)) at += unit;
  if (at == mark) return document;
  const char declaration[] = "<?xml";
  for (u32 i = 0; i < 6; i++) {
    const u8 *u = d + at + (u64)i * unit;
    if (at + (u64)(i + 1) * unit > n) return document;
    if (i == 5 ? !feed_is_space_unit(u, unit, big_endian)
               : !(unit == 1 ? u[0] == (u8)declaration[i]
                             : u[big_endian] == (u8)declaration[i] && u[!big_endian] == 0))
      return document;
  }
  if (mark == 0) return buffer{document.size - at, n - at, document.data + at};
  *copy = memory_alloc(mark + n - at, nullptr);
  if (!copy->data) return document;
  buffer_push_bytes(copy, d, mark);
  buffer_push_bytes(copy, d + at, n - at);
  return *copy;
}

feed *feed_parse(buffer *scratch, reader *r, buffer document, buffer url, feed *f, u32 *error) {
  if (*error) return f;
  // A full store is said once a document: each update that loses items to it says so, after its
  // own "XML parsing:" line.
  r->full_reported = 0;
  xml_set_log_function(feed_xml_log);
  log_append_string(string_lit("XML parsing: "));
  log_append_string(url);
  log_append_string(string_lit("\n"));

  buffer_mark scratch_mark = buffer_mark_begin(scratch);
  feed_parse_context c = {};
  c.r = r;
  c.scratch = scratch;
  c.error = error;
  c.f = f;
  c.document_bytes = document.used;
  buffer document_copy;
  document = feed_skip_space_before_declaration(document, &document_copy);
  // The reader's XML memory is reserved once for the largest download and reused with what it
  // has committed, so a parse faults no fresh pages in; a larger document (a local file) gets
  // memory of its own.
  xml_memory own = {};
  xml_memory *memory = &r->xml;
  if (!memory->nodes.memory.data) xml_memory_reserve(memory, HTTP_BODY_MAX);
  if (!xml_memory_prepare(memory, document.used)) {
    memory = &own;
    if (!xml_memory_reserve(memory, document.used)) memory = nullptr;
  }
  xml_parser parser = {};
  xml_error xml_status = 0;
  if (!memory) {
    feed_log("Error: no memory for the document's tree\n");
    *error = feed_error_parser_error;
  } else {
    xml_parse_reserved(&parser, memory, document, &xml_status);
  }
  if (xml_status == xml_error_out_of_node_memory) {
    // Markup made to be dense would otherwise take gigabytes on the UI thread.
    u8 line_bytes[256];
    buffer line = {sizeof line_bytes, 0, line_bytes};
    // The rule is written from the constants that make it.
    buffer_push_string(&line, string_lit("Feed error: the document's tree passed its memory limit of "), 1);
    buffer_push_unsigned(&line, memory->nodes.limit >> 10, 0, ' ', 0);
    buffer_push_string(&line, string_lit(" KiB ("), 1);
    buffer_push_unsigned(&line, XML_TREE_LIMIT_FACTOR, 0, ' ', 0);
    buffer_push_string(&line, string_lit(" times the document's size, at least "), 1);
    buffer_push_size(&line, XML_TREE_LIMIT_MIN);
    buffer_push_string(&line, string_lit(", at most "), 1);
    buffer_push_size(&line, XML_TREE_LIMIT_MAX);
    buffer_push_string(&line, string_lit(").\n"), 1);
    log_append_string(line);
  }
  if (!*error && xml_status) {
    u8 report_bytes[1024];
    buffer report = {sizeof report_bytes, 0, report_bytes};
    xml_print_error(&parser, &xml_status, &report);
    log_append_string(report);
    *error = feed_error_parser_error;
  }

  if (!*error) {
    feed_log("Processing feed\n");
    xml_node *root = xml_first_child_element(parser.top);
    if (xml_is_element(root, string_lit("rdf:RDF"))) {
      feed_log("RDF detected.\n");
      root = rdf_reshape(root);
      if (!root) *error = feed_error_unsupported_rdf_structure;
    } else if (xml_is_element(root, string_lit("rss"))) {
      root = xml_first_child_element(root);
    }
    if (*error) {
    } else if (xml_is_element(root, string_lit("channel"))) {
      feed_log("Feed is RSS.\n");
      rss_parse_channel(&c, root, url);
    } else if (xml_is_element(root, string_lit("feed"))) {
      feed_log("Feed is Atom.\n");
      atom_parse_feed(&c, root, url);
    } else {
      *error = feed_error_expected_channel_or_feed;
    }
  }

  feed_update_end(&c);
  if (memory == &r->xml) {
    xml_memory_settle(memory);
  } else if (memory) {
    xml_memory_release(memory);
  }
  memory_free(&document_copy);
  buffer_mark_rollback(&scratch_mark);
  if (*error) {
    log_append_string(string_lit("Feed error: "));
    log_append_string(feed_error_name(*error));
    log_append_string(string_lit("\n"));
  }
  return c.f;
}

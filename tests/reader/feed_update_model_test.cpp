// Random sequences of updates held against what a reader expects of them. The generator gives
// every item an identity (its title and link never change; its guid may be gained, lost, changed
// or go back to an earlier one; an item with a guid may be edited, its date moving later and its
// text changing, and beside an edit the document may carry a guid-less twin of the old version),
// so the test knows which documents carry the same item: across documents, deletions, the feed
// deleted and added again, and exits nothing is lost, nothing is doubled, nothing deleted comes
// back, and the deleted entries kept through an exit are exactly those the feed's last document
// lists.
#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "reader/fetch.h"
#include "reader/save.h"
#include "store_fixture.h"

namespace {

// Days 1 to 3 are days of January 2024; 0 is no date, 9 a date in the far future.
enum : int { undated = 0, far_future = 9 };

struct identity {
  std::string title, link, text;
  int day = undated;
  int twin_of = -1;  // copied that identity's title, link, text and date: only guids tell them apart
  int version = 0;   // a changed guid is the next version, or an earlier one again
  int versions = 1;
  bool has_guid = false;
  bool seen = false;
  bool restless = false;  // its guid changes, goes back or goes at almost every document
};

// An item of a document, or an entry of the store, by what tells items apart.
struct item {
  std::string title, link, text, guid;
  int day = undated;
  bool deleted = false;
  int doc = 0;        // the document that stored it (entries)
  int identity = -1;  // the generator's identity (items, and the model's entries)
  bool dated_out = false;  // an item dropped on its date: it lists nothing

  bool keyless() const { return title.empty() && link.empty(); }
  bool same_key(const item &o) const {
    return title == o.title && link == o.link && day == o.day && (!keyless() || text == o.text);
  }
  // The reader's sense of "the same item".
  bool same_as(const item &o) const {
    if (!guid.empty() && !o.guid.empty()) return guid == o.guid;
    return same_key(o);
  }
  // What a reader tells the story by: its texts, date and guid.
  std::string story() const {
    return title + "|" + link + "|" + (keyless() ? text : "") + "|" + std::to_string(day) + "|" + guid;
  }
  std::string line() const { return story() + "|" + (deleted ? "deleted" : "live"); }
};

std::string rss_date(int day) {
  return day == far_future ? "Fri, 31 Dec 9999 10:00:00 GMT" : "Mon, 0" + std::to_string(day) + " Jan 2024 10:00:00 GMT";
}
std::string iso_date(int day) {
  return day == far_future ? "9999-12-31T10:00:00Z" : "2024-01-0" + std::to_string(day) + "T10:00:00Z";
}

std::string document_of(const std::vector<item> &items, bool atom) {
  std::string d = atom ? "<feed><title>model</title>" : "<rss><channel><title>model</title>";
  for (const item &i : items) {
    if (atom) {
      d += "<entry>";
      if (!i.guid.empty()) d += "<id>" + i.guid + "</id>";
      if (!i.title.empty()) d += "<title>" + i.title + "</title>";
      if (!i.link.empty()) d += "<link href=\"" + i.link + "\"/>";
      d += "<content>" + i.text + "</content>";
      if (i.day != undated) d += "<updated>" + iso_date(i.day) + "</updated>";
      d += "</entry>";
    } else {
      d += "<item>";
      if (!i.title.empty()) d += "<title>" + i.title + "</title>";
      if (!i.link.empty()) d += "<link>" + i.link + "</link>";
      if (!i.guid.empty()) d += "<guid isPermaLink=\"false\">" + i.guid + "</guid>";
      d += "<description>" + i.text + "</description>";
      if (i.day != undated) d += "<pubDate>" + rss_date(i.day) + "</pubDate>";
      d += "</item>";
    }
  }
  return d + (atom ? "</feed>" : "</channel></rss>");
}

class FeedUpdateModel : public ParseStore {
 protected:
  item entry_item(entry *e) {
    item i;
    date d;
    if (entry_get_type(e) == feed_type_rss) {
      i.title = to_std(e->rss.title);
      i.link = to_std(e->rss.link);
      i.text = to_std(e->rss.description);
      d = e->rss.pubDate;
    } else {
      i.title = to_std(e->atom.title);
      i.link = to_std(reader_find_atom_link_href(&r, e->id, e->atom.atom_link_count, atom_link_owner_entry,
                                                 atom_link_rel_alternate));
      i.text = to_std(e->atom.content);
      d = e->atom.updated;
    }
    i.guid = to_std(entry_get_guid(e));
    i.day = date_is_zero(d) ? (int)undated : d.year == 9999 ? (int)far_future : (int)d.day;
    i.deleted = entry_is_deleted(e);
    return i;
  }
  template <class F>
  void each_entry(F visit) {
    for (u32 s = 0; s < r.entries.high_water; ++s) {
      entry *e = (entry *)pool_get(&r.entries, sizeof(entry), s);
      if (entry_is_live(e)) visit(e);
    }
  }
  std::vector<item> store_items() {
    std::vector<item> items;
    each_entry([&](entry *e) { items.push_back(entry_item(e)); });
    return items;
  }
  std::vector<std::string> store_lines() {
    std::vector<std::string> lines;
    for (const item &e : store_items()) lines.push_back(e.line());
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  static std::vector<std::string> lines_of(const std::vector<item> &entries) {
    std::vector<std::string> lines;
    for (const item &e : entries) lines.push_back(e.line());
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // An exit and the next start: the purge, the save, a fresh store loaded from the file.
  void exit_and_start() {
    reader_purge_deleted(&r);
    start_again_from_save();
  }
  // The feed's URL added again, as the add page does it: the request is queued and its download,
  // without an HTTP session, ends at once in an error that leaves the store as it is.
  fetch_request_result add_again(buffer url) {
    query slots[4] = {};
    allocator urls = {};
    thread_queue queue;
    allocator_init(&urls, MiB(1), MiB(1), 128);
    thread_queue_create(&queue, 0);
    fetch_context c = {};
    c.queries = slots;
    c.query_count = 4;
    c.start_generation = r.generation;
    c.url_allocator = &urls;
    c.queue = &queue;
    fetch_request_result result = app_add_feed(&c, &r, url);
    thread_complete_queue(&queue);
    thread_terminate(&queue);
    for (query &q : slots)
      if (q.state == query_state_done) query_release(&q, &urls);
    allocator_destroy(&urls);
    return result;
  }
};

TEST_F(FeedUpdateModel, random_sequences_keep_every_item_once_and_deletions_bounded) {
  struct {
    u64 items = 0, stored = 0, dropped_by_date = 0, same = 0, merged = 0, guid_changes_stored = 0,
        guids_back = 0, guids_dropped_after_a_change = 0, edits = 0, edit_twins = 0, edit_twins_stored = 0, deletions = 0, exits = 0,
        kept_at_exits = 0, freed_at_exits = 0, added_again = 0;
  } count;
  std::mt19937 rng(20261210);
  const std::string titles[] = {"", "Weekly digest", "News", "Daily deal"};
  const std::string links[] = {"", "https://e.example/", "https://e.example/digest", "https://e.example/news"};
  const int days[] = {undated, 1, 2, 3, far_future};
  for (int sequence = 0; sequence < 300; ++sequence) {
    if (sequence) {
      Store::TearDown();
      r = {};
      set = {};
      Store::SetUp();
    }
    feed_id = 0;
    bool atom = rng() % 2;
    std::vector<identity> ids(4 + rng() % 7);
    for (size_t k = 0; k < ids.size(); ++k) {
      identity &x = ids[k];
      if (k && rng() % 5 == 0) {
        x.twin_of = (int)(rng() % k);
        const identity &t = ids[x.twin_of];
        x.title = t.title, x.link = t.link, x.text = t.text, x.day = t.day;
      } else {
        x.title = titles[rng() % 4];
        x.link = links[rng() % 4];
        x.text = "body " + std::to_string(k);
        x.day = days[rng() % 5];
      }
    }
    ids[rng() % ids.size()].restless = true;
    // What a reader knows without the rule: which identities sent each story, and the stories the
    // user deleted (identity and guid, with the date the deleted entry had).
    std::map<std::string, std::set<int>> told;
    std::map<std::pair<int, std::string>, int> deleted_stories;
    auto identity_of = [&](const item &e) {
      auto at = told.find(e.story());
      return at != told.end() && at->second.size() == 1 ? *at->second.begin() : -1;
    };
    auto tells = [&](const item &e, int k) {
      auto at = told.find(e.story());
      return at != told.end() && at->second.count(k);
    };
    std::vector<item> model, last_doc;
    int threshold = 0;             // the feed's newest date: 0 none yet
    bool updated_in_run = false;   // the feed was fetched since the last start
    int docs = 3 + (int)(rng() % 4);
    for (int doc = 1; doc <= docs; ++doc) {
      // ---- a document: which items it lists, as each identity now stands
      std::vector<int> listed;
      for (size_t k = 0; k < ids.size(); ++k)
        if (rng() % 100 < 65) listed.push_back((int)k);
      std::shuffle(listed.begin(), listed.end(), rng);
      std::vector<item> items;
      auto item_of = [&](int k) {
        const identity &x = ids[k];
        item it;
        it.title = x.title, it.link = x.link, it.text = x.text, it.day = x.day, it.identity = k;
        it.guid = x.has_guid ? "g" + std::to_string(k) + "v" + std::to_string(x.version) : "";
        it.doc = doc;
        return it;
      };
      for (int k : listed) {
        identity &x = ids[k];
        int change = (int)(rng() % 12);
        if (x.restless && x.seen && change < 10) change = 5 + (int)(rng() % 5);
        if (!x.seen) x.has_guid = rng() % 2;
        else if (change == 6) x.has_guid = true;
        else if (change == 7) x.has_guid = false, count.guids_dropped_after_a_change += x.versions > 1;
        else if (change == 8) x.version = x.versions++, x.has_guid = true;
        else if ((change == 5 || change == 9) && x.versions > 1)
          x.version = (int)(rng() % x.versions), x.has_guid = true, count.guids_back += 1;
        else if (change >= 10 && x.has_guid && x.day != far_future && x.day < 3) {
          // An edit: later, with another text. The document may also carry a guid-less copy of
          // the old version, a twin only the guid told apart.
          identity old = x;
          x.day = x.day == undated ? 1 + (int)(rng() % 3) : x.day + 1 + (int)(rng() % (3 - x.day));
          x.text += " edited";
          count.edits += 1;
          if (change == 11) {
            identity twin = old;
            twin.twin_of = k, twin.has_guid = false, twin.version = 0, twin.versions = 1;
            ids.push_back(twin);  // x is not used past this
            int at = (int)(rng() % (items.size() + 1));
            items.insert(items.begin() + at, item_of((int)ids.size() - 1));
            count.edit_twins += 1;
          }
        }
        ids[k].seen = true;
        items.push_back(item_of(k));
      }

      // ---- what becomes of each item: the rules as a reader states them
      int start = threshold, newest_seen = 0;
      auto is_judged = [](const item &i) { return i.day != undated && i.day != far_future; };
      auto find_guid = [&](const item &i) {
        return std::find_if(model.begin(), model.end(), [&](const item &e) { return !i.guid.empty() && e.guid == i.guid; });
      };
      // An entry stored before this document that an item of it replaces (its edit, wherever it
      // stands in the document) is no longer the same as anything by its title, link and date.
      std::vector<int> replaced;
      for (const item &it : items) {
        auto by_guid = find_guid(it);
        if (is_judged(it) && it.day > start && by_guid != model.end() && by_guid->day != it.day)
          replaced.push_back(by_guid->identity * 1000 + by_guid->doc);
      }
      auto is_replaced = [&](const item &e) {
        return std::find(replaced.begin(), replaced.end(), e.identity * 1000 + e.doc) != replaced.end();
      };
      for (item &it : items) {
        const int k = it.identity;
        count.items += 1;
        bool judged = is_judged(it);
        auto by_guid = find_guid(it);
        const item *same = nullptr;
        if (judged && start && it.day < start) {
          count.dropped_by_date += 1;
          it.dated_out = true;
          continue;
        } else if (judged && it.day > start) {
          // Later than anything the feed had: new, unless its guid's entry, stored before, has
          // this very date.
          if (by_guid != model.end() && by_guid->doc < doc && by_guid->day == it.day) same = &*by_guid;
        } else if (by_guid != model.end()) {
          same = &*by_guid;
        } else {
          // Only entries stored before this document: two items of one document are two items.
          auto by_key = std::find_if(model.begin(), model.end(), [&](const item &e) {
            return e.doc < doc && !is_replaced(e) && (it.guid.empty() || e.guid.empty()) && e.same_key(it);
          });
          if (by_key != model.end()) same = &*by_key;
        }
        if (same) {
          count.same += 1;
          // Items that share title, link and date where one of them has no guid cannot be told
          // apart: a trade-off of the rule, counted.
          if (same->identity != k) count.merged += 1;
          continue;
        }
        if (std::any_of(model.begin(), model.end(), [&](const item &e) { return e.identity == k; }))
          count.guid_changes_stored += 1;
        if (ids[k].twin_of >= 0 && !ids[k].has_guid && ids[ids[k].twin_of].has_guid &&
            std::any_of(items.begin(), items.end(), [&](const item &i) { return i.identity == ids[k].twin_of; }))
          count.edit_twins_stored += 1;
        if (by_guid != model.end()) model.erase(by_guid);  // an edited item takes its entry's place
        count.stored += 1;
        if (judged) newest_seen = std::max(newest_seen, it.day);
        model.push_back(it);
      }
      if (threshold == 0 || newest_seen > threshold) threshold = newest_seen ? newest_seen : threshold;
      for (const item &it : items) told[it.story()].insert(it.identity);
      std::vector<std::string> lines_before = store_lines();
      std::string text = document_of(items, atom);
      fetch(text);
      if (HasFatalFailure()) return;

      // ---- what a reader expects of the store, told by identity: nothing lost (an item not
      // dropped as old has an entry of its story, or of a twin's it cannot be told from), nothing
      // doubled (one entry for an identity's guid), nothing deleted back live (but an edit)
      std::vector<item> now = store_items();
      for (const item &it : items) {
        bool kept = it.dated_out || std::any_of(now.begin(), now.end(), [&](const item &e) {
                      return tells(e, it.identity) || e.same_as(it);
                    });
        EXPECT_TRUE(kept) << "lost: " << it.line() << "\n" << text;
      }
      std::map<std::pair<int, std::string>, int> entries_of;
      for (const item &e : now) {
        int k = identity_of(e);
        if (k >= 0) EXPECT_LE(++entries_of[std::make_pair(k, e.guid)], 1) << "doubled: " << e.line() << "\n" << text;
        auto gone = deleted_stories.find(std::make_pair(k, e.guid));
        if (k < 0 || e.deleted || gone == deleted_stories.end() ||
            std::binary_search(lines_before.begin(), lines_before.end(), e.line()))
          continue;
        if (e.day > gone->second) deleted_stories.erase(gone);  // its edit shows live
        else ADD_FAILURE() << "deleted story back live: " << e.line() << "\n" << text;
      }
      if (HasFailure()) return;
      updated_in_run = true;
      last_doc = items;
      ASSERT_EQ(store_lines(), lines_of(model)) << "sequence " << sequence << " document " << doc << "\n" << text;
      ASSERT_EQ(reader_check(&r), 0u);

      // ---- the user deletes some entries
      while (!model.empty() && rng() % 3 == 0) {
        item &victim = model[rng() % model.size()];
        if (victim.deleted) continue;
        bool marked = false;
        each_entry([&](entry *e) {
          if (!marked && !entry_is_deleted(e) && entry_item(e).line() == victim.line()) {
            entry_mark_deleted(e);
            marked = true;
          }
        });
        ASSERT_TRUE(marked);
        victim.deleted = true;
        deleted_stories[{victim.identity, victim.guid}] = victim.day;
        count.deletions += 1;
      }

      // ---- now and then the user deletes the whole feed and adds it again by its URL: it is the
      // user's again, every entry with it, and no longer a deleted story
      if (rng() % 6 == 0) {
        feed *f = the_feed();
        ASSERT_NE(f, nullptr);
        reader_mark_feed_deleted(&r, f);
        ASSERT_EQ(add_again(string_from_bytes(f->url.data, f->url.used)), fetch_request_queued);
        ASSERT_FALSE(feed_is_deleted(the_feed()));
        for (item &e : model) e.deleted = false;
        deleted_stories.clear();
        ASSERT_EQ(store_lines(), lines_of(model)) << "sequence " << sequence << " added again after document " << doc;
        count.added_again += 1;
      }

      // ---- now and then an exit and a start
      if (rng() % 5 < 2 || doc == docs) {
        // Nothing live goes at an exit, nor the feed. A deleted entry stays (still deleted) exactly while an
        // update could store its item again: it is dated at or after the feed's newest date (or
        // not dated), and the feed was not read since the start or its last document still listed
        // the item, one not dropped on its date. Every entry such an item is the same as stays:
        // one that went would let it come back live.
        std::vector<item> kept;
        for (const item &e : model) {
          bool by_date = e.day == undated || e.day == far_future || e.day >= threshold;
          bool listed = !updated_in_run || std::any_of(last_doc.begin(), last_doc.end(), [&](const item &i) {
                          return !i.dated_out && i.same_as(e);
                        });
          if (!e.deleted || (by_date && listed)) kept.push_back(e);
          if (e.deleted) (by_date && listed ? count.kept_at_exits : count.freed_at_exits) += 1;
        }
        std::vector<item> deleted_before;
        for (const item &e : store_items())
          if (e.deleted) deleted_before.push_back(e);
        exit_and_start();
        if (HasFatalFailure()) return;
        count.exits += 1;
        // A deleted story the last document no longer told (absent, dropped as old, or sent
        // under another guid) may leave, and should it come back it is new again; one it still
        // told stays, or it would come back live.
        std::vector<item> after = store_items();
        for (const item &e : deleted_before) {
          bool told_last = !updated_in_run || std::any_of(last_doc.begin(), last_doc.end(), [&](const item &i) {
                             return !i.dated_out && e.same_as(i);
                           });
          bool stays = std::any_of(after.begin(), after.end(), [&](const item &a) { return a.line() == e.line(); });
          if (!stays && !told_last) deleted_stories.erase(std::make_pair(identity_of(e), e.guid));
        }
        EXPECT_EQ(store_lines(), lines_of(kept)) << "sequence " << sequence << " exit after document " << doc;
        EXPECT_NE(the_feed(), nullptr) << "sequence " << sequence << " exit after document " << doc;
        model = store_lines() == lines_of(kept) ? kept : model;
        if (HasFailure()) return;
        updated_in_run = false;
      }
    }
  }
  printf("items %llu: stored %llu, dropped by date %llu, the same as an entry %llu (of another identity with the same title, link and date %llu), "
         "stored again after a guid changed %llu; guids back to an earlier one %llu, dropped after a change %llu; "
         "edits %llu, beside a guid-less twin %llu "
         "(twins stored %llu); deletions %llu; the feed deleted and added again %llu; exits %llu: deleted entries "
         "kept %llu, freed %llu\n",
         (unsigned long long)count.items, (unsigned long long)count.stored, (unsigned long long)count.dropped_by_date,
         (unsigned long long)count.same, (unsigned long long)count.merged,
         (unsigned long long)count.guid_changes_stored, (unsigned long long)count.guids_back,
         (unsigned long long)count.guids_dropped_after_a_change,
         (unsigned long long)count.edits, (unsigned long long)count.edit_twins,
         (unsigned long long)count.edit_twins_stored, (unsigned long long)count.deletions,
         (unsigned long long)count.added_again,
         (unsigned long long)count.exits, (unsigned long long)count.kept_at_exits,
         (unsigned long long)count.freed_at_exits);
  // The shapes the sequences are made to reach.
  EXPECT_GT(count.guids_back, 30u);
  EXPECT_GT(count.guids_dropped_after_a_change, 20u);
  EXPECT_GT(count.edit_twins_stored, 20u);
  EXPECT_GT(count.added_again, 50u);
}

}  // namespace

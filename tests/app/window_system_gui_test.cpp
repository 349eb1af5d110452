// The real program whose window system goes away under it: the X server ends, as it does at the
// end of a session (also while the program is saving after a quit signal), or another program
// destroys the window. Either way the run's work is saved, as at a quit, and the program ends
// with a success status. Each case runs the sanitizer build and the optimised one users run,
// whose allocator does not hide what the GL driver does with freed memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "reader/save.h"
#include "tests/support/gui_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_store.h"

#ifdef QM_QUILLMERE_BINARY

namespace {

buffer text_of(const std::string &s) { return string_from_bytes(s.data(), s.size()); }

const int item_count = 3;
const char queued_link[] = "https://example.org/queued-article";

// Whether the list shows any line yet: the update has parsed the feed.
bool list_has_lines(const ui_dump &d) {
  size_t at = 0;
  return ui_dump_find(d, "list", 0, "left_panel", &at) && at + 1 < d.size() && d[at + 1].depth > d[at].depth;
}

u32 entries_of_first_feed(test_store *s) {
  pool_iterator it = pool_iterator_init(&s->r.feeds, sizeof(feed), feed_is_live);
  feed *f = (feed *)pool_iterator_next(&it);
  return f ? f->entry_count : 0;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct WindowSystemGui : ::testing::TestWithParam<const char *> {
  test_temp_folder folder{"qm_window_system"};
  std::string data;
  gui_program gui;

  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    data = folder.path + "/data";
    ASSERT_TRUE(file_exists(GetParam())) << GetParam() << " is missing: make test builds it";
  }

  bool start() { return gui.start({GetParam(), "-path", data.c_str()}, folder.path); }

  // A run whose work is not saved yet: a local feed, known to the store but never fetched, updated
  // (F5) and listed. The first link opener holds a queued link that only the run's own quit opens.
  bool start_with_work() {
    std::string document = folder.path + "/feed.xml";
    std::ofstream out(document);
    out << "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Local</title><link>http://example.org/</link>"
           "<description>d</description>";
    for (int i = 0; i < item_count; i++) {
      std::string n = std::to_string(i);
      out << "<item><title>Item " << n << "</title><guid>g" << n << "</guid><pubDate>Mon, 01 Jan 2024 10:0" << n
          << ":00 GMT</pubDate></item>";
    }
    out << "</channel></rss>";
    out.close();
    {
      test_store seed;
      feed *f = seed.ok ? reader_new_feed(&seed.r, feed_type_rss) : nullptr;
      if (!f) return false;
      f->url = reader_add_string(&seed.r, text_of(document));
      reader_feed_url_changed(&seed.r, f);
      reader_new_meta(&seed.r, f->id);
      link_opener *o = &seed.r.link_openers[0];
      // Were it opened, the program would be true, which does nothing.
      o->program = reader_add_string(&seed.r, string_lit("true"));
      o->queue = reader_add_string(&seed.r, string_lit(queued_link));
      o->queue_mode = 1;
      if (!reader_save(&seed.r, text_of(data))) return false;
    }
    if (!start()) return false;
    gui.key("F5");
    return gui.dump_until(list_has_lines);
  }

  void expect_exit_status_0() {
    int status = 0;
    ASSERT_TRUE(gui.program.wait_exit(&status)) << "still running long after its window system went away";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
  }

  // The program's end and what the data folder holds then: the update, and the link still queued.
  void expect_saved_end() {
    expect_exit_status_0();
    test_store after;
    ASSERT_TRUE(after.ok);
    EXPECT_NE(reader_load(&after.r, text_of(data)), 0u);
    EXPECT_EQ(entries_of_first_feed(&after), (u32)item_count) << "the run's update was not saved";
    const link_opener &o = after.r.link_openers[0];
    EXPECT_EQ(std::string((const char *)o.queue.data, o.queue.used), queued_link)
        << "the link queue was opened or lost at an end that was no quit of the user's";
  }
};

TEST_P(WindowSystemGui, the_x_server_ending_saves_the_run_as_a_quit_does) {
  ASSERT_TRUE(start_with_work()) << "the window never listed the updated feed";
  xvfb_stop(&gui.server);
  expect_saved_end();
  EXPECT_NE(test_file_text(folder.path + "/log.txt").find("The connection to the X server was lost"),
            std::string::npos);
}

TEST_P(WindowSystemGui, a_window_destroyed_by_another_program_ends_the_run_saved_with_its_links_queued) {
  ASSERT_TRUE(start_with_work()) << "the window never listed the updated feed";
  std::string id = test_shown_window("Quillmere");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(test_run({"xdotool", "windowclose", id.c_str()}), 0);
  expect_saved_end();
  EXPECT_NE(test_file_text(folder.path + "/log.txt").find("The window was destroyed by another program"),
            std::string::npos);
}

// A logout: the quit signal, then the X server ends while the store of a year's reading is being
// saved. The shut-down, already under way, is not begun a second time when the window's release
// meets the lost connection.
TEST_P(WindowSystemGui, the_x_server_ending_during_the_save_after_a_quit_signal_ends_with_the_saves_status) {
  const u32 feeds = 200, per_feed = 500;
  {
    test_store seed;
    ASSERT_TRUE(seed.ok);
    std::string body;
    for (int i = 0; i < 16; ++i) body += "<p>An entry's text, long enough to make the save take its time.</p>";
    for (u32 f = 0; f < feeds; ++f) {
      feed *fd = reader_new_feed(&seed.r, feed_type_rss);
      std::string url = "https://example.org/feeds/" + std::to_string(f) + ".xml";
      fd->url = reader_add_string(&seed.r, text_of(url));
      reader_feed_url_changed(&seed.r, fd);
      reader_new_meta(&seed.r, fd->id);
      for (u32 k = 0; k < per_feed; ++k) {
        entry *e = reader_new_entry(&seed.r);
        ASSERT_NE(e, nullptr);
        e->type = feed_type_rss;
        std::string tag = std::to_string(f) + "/" + std::to_string(k), link = "https://example.org/e/" + tag;
        e->rss.title = reader_add_string(&seed.r, text_of("Entry " + tag));
        e->rss.link = e->rss.guid = reader_add_string(&seed.r, text_of(link));
        e->rss.description = reader_add_string(&seed.r, text_of(body + tag));
        reader_attach_entry(&seed.r, fd, e);
      }
    }
    ASSERT_TRUE(reader_save(&seed.r, text_of(data)));
  }
  u64 seeded = 0;
  {
    test_store s;
    seeded = reader_load(&s.r, text_of(data));
  }
  ASSERT_NE(seeded, 0u);
  ASSERT_TRUE(start()) << "the window never answered";

  kill(gui.program.pid, SIGTERM);
  // The save writes its temporary file first: from then on the window is not asked for anything
  // until the save and the log are done.
  ASSERT_TRUE(test_wait_until([&] { return file_exists(data + "/feed_data.tmp") || !gui.program.running(); },
                              test_wait_limit, std::chrono::milliseconds(1)));
  xvfb_stop(&gui.server);
  expect_exit_status_0();
  test_store after;
  ASSERT_TRUE(after.ok);
  EXPECT_GT(reader_load(&after.r, text_of(data)), seeded) << "the exit wrote no save";
  EXPECT_EQ(after.r.entries.entry_count, feeds * per_feed);
}

INSTANTIATE_TEST_SUITE_P(builds, WindowSystemGui, ::testing::Values(QM_QUILLMERE_BINARY, QM_QUILLMERE_RELEASE_BINARY),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.index == 0 ? "sanitized" : "release");
                         });

}  // namespace

#endif

// The real program whose window system goes away under it: the X server ends, as it does at the
// end of a session, or another program destroys the window. Either way the run's work is saved,
// as at a quit, and the program ends with a success status.
#include <gtest/gtest.h>

#include <sys/wait.h>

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

// A run whose work is not saved yet: a local feed, known to the store but never fetched, updated
// (F5) and listed.
struct run_with_work {
  test_temp_folder folder{"qm_window_system"};
  std::string data;
  gui_program gui;

  bool start() {
    if (folder.path.empty()) return false;
    data = folder.path + "/data";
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
      if (!reader_save(&seed.r, text_of(data))) return false;
    }
    if (!gui.start({QM_QUILLMERE_BINARY, "-path", data.c_str()}, folder.path)) return false;
    gui.key("F5");
    return gui.dump_until(list_has_lines);
  }

  // The program's end and what the data folder holds then.
  void expect_saved_end() {
    int status = 0;
    ASSERT_TRUE(gui.program.wait_exit(&status)) << "still running long after its window system went away";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    test_store after;
    ASSERT_TRUE(after.ok);
    EXPECT_NE(reader_load(&after.r, text_of(data)), 0u);
    EXPECT_EQ(entries_of_first_feed(&after), (u32)item_count) << "the run's update was not saved";
  }
};

TEST(WindowSystemGui, the_x_server_ending_saves_the_run_as_a_quit_does) {
  run_with_work run;
  ASSERT_TRUE(run.start()) << "the window never listed the updated feed";
  xvfb_stop(&run.gui.server);
  run.expect_saved_end();
  EXPECT_NE(test_file_text(run.folder.path + "/log.txt").find("The connection to the X server was lost"),
            std::string::npos);
}

TEST(WindowSystemGui, a_window_destroyed_by_another_program_ends_the_run_saved) {
  run_with_work run;
  ASSERT_TRUE(run.start()) << "the window never listed the updated feed";
  std::string id = test_shown_window("Quillmere");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(test_run({"xdotool", "windowclose", id.c_str()}), 0);
  run.expect_saved_end();
  EXPECT_NE(test_file_text(run.folder.path + "/log.txt").find("The window was destroyed by another program"),
            std::string::npos);
}

}  // namespace

#endif

// The real program whose save at exit fails: it says why on standard error, its exit status is
// not zero, and it writes its log as usual. The real program that leaves a save file at start, or
// is given a data folder it cannot save to: its window opens on the log page, whose line says
// why. And a second run on a data folder that a first run owns: it neither loads nor saves it,
// and says so, naming the first run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "reader/save.h"
#include "tests/support/file_text.h"
#include "tests/support/gui_program.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_store.h"
#include "tests/support/unwritable_folder.h"
#include "tests/support/xvfb_server.h"

#ifdef QM_QUILLMERE_BINARY

namespace {

TEST(SaveExitGui, a_save_at_exit_that_fails_says_why_and_ends_with_a_failure_status) {
  // Declared in this order so the program ends before its server, and both before the folder goes.
  test_temp_folder folder("qm_save_exit");
  ASSERT_FALSE(folder.path.empty());
  xvfb_server server;
  ASSERT_TRUE(xvfb_start(&server));
  // No data folder can be made under a file.
  const std::string blocker = folder.path + "/a file", errors = folder.path + "/output.txt";
  std::ofstream(blocker) << "x";
  const std::string data = blocker + "/data";

  test_start_options options;
  options.folder = folder.path.c_str();
  options.output = errors.c_str();
  test_process app;
  ASSERT_FALSE(test_start_window_program(&app, {QM_QUILLMERE_BINARY, "-path", data.c_str()}, options, "Quillmere").empty())
      << "the window never came";

  // The quit signal takes the window's normal way out: the last frame, then the save.
  int status = 0;
  ASSERT_TRUE(app.stop(SIGTERM, &status)) << "still running long after the quit signal";
  xvfb_stop(&server);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  std::string err = test_file_text(errors);
  EXPECT_NE(err.find("Error while saving the reader.\n "), std::string::npos) << err;
  EXPECT_NE(err.find("create data folder"), std::string::npos) << err;
  EXPECT_NE(test_file_text(folder.path + "/log.txt").find("Error while saving the reader."), std::string::npos);
}

// The newest save file is not loaded and an older one is: the window opens on the log page,
// whose line says why the state shown is older than the last run's. The newest is either left
// where it is (it cannot be read: a pipe under its name, which no open reads) or set aside (its
// bytes are no save file).
TEST(SaveExitGui, a_newest_save_file_not_loaded_at_start_opens_the_window_on_the_log_page) {
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "set aside" : "left");
    test_temp_folder folder("qm_left_at_start");
    ASSERT_FALSE(folder.path.empty());
    const std::string data = folder.path + "/data", newest = data + "/feed_data_20991231_000000.bin";
    {
      test_store older;
      ASSERT_TRUE(older.ok);
      ASSERT_TRUE(reader_save(&older.r, string_from_bytes(data.data(), data.size())));
    }
    if (readable) std::ofstream(newest) << "these bytes are no save file";
    else ASSERT_EQ(mkfifo(newest.c_str(), 0600), 0);

    gui_program gui;
    ASSERT_TRUE(gui.start({QM_QUILLMERE_BINARY, "-path", data.c_str()}, folder.path)) << "the window never answered";
    auto page_shown = [](const ui_dump &d) {
      return ui_dump_find(d, "log", 0, "right panel") || ui_dump_find(d, "", 5, "right panel");  // log, or add
    };
    ui_dump d;
    ASSERT_TRUE(gui.dump_until(page_shown, &d));
    EXPECT_TRUE(ui_dump_find(d, "log", 0, "right panel")) << "the start page is the log page";
    int status = 0;
    ASSERT_TRUE(gui.quit(&status)) << "still running long after the quit signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line =
        readable ? "Save file not loaded, trying an older one: " + newest + "\n"
                 : "Save file left as it is and never deleted by a save: " + newest +
                       ". It could not be read (file_error_open). Saves of this run delete no save file.\n";
    EXPECT_NE(test_file_text(folder.path + "/log.txt").find(line), std::string::npos);
  }
}

// A data folder no save can be written to is said at start, not found at exit: a file named as
// the folder, and a folder where no file can be made, though the lock file and a trial file of an
// earlier run are there and open.
TEST(SaveExitGui, a_data_folder_no_save_can_be_written_to_opens_the_window_on_the_log_page) {
  test_temp_folder folder("qm_unusable_folder");
  ASSERT_FALSE(folder.path.empty());
  const std::string file = folder.path + "/a file", locked = folder.path + "/locked";
  std::ofstream(file) << "x";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  std::ofstream(locked + "/" SAVE_FOLDER_LOCK_NAME) << "";
  std::ofstream(locked + "/.quillmere.write-test") << "";
  test_unwritable_folder unwritable(locked);
  if (!unwritable.made) GTEST_SKIP() << "no folder can be made unwritable here";
  for (const std::string &data : {file, locked}) {
    SCOPED_TRACE(data);
    gui_program gui;
    ASSERT_TRUE(gui.start({QM_QUILLMERE_BINARY, "-path", data.c_str()}, folder.path)) << "the window never answered";
    ui_dump d;
    ASSERT_TRUE(gui.dump_until(
        [](const ui_dump &d) { return ui_dump_find(d, "log", 0, "right panel") || ui_dump_find(d, "", 5, "right panel"); },
        &d));
    EXPECT_TRUE(ui_dump_find(d, "log", 0, "right panel")) << "the start page is the log page";
    int status = 0;
    ASSERT_TRUE(gui.quit(&status));
    std::string log = test_file_text(folder.path + "/log.txt");
    size_t said = log.find("The data folder cannot be used: this run's work will not be saved.\n ");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_LT(said, log.find("Error while saving the reader.")) << "said at start, before the exit's save";
  }
}

u32 count_saves(const std::string &folder) {
  u32 n = 0;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) n += reader_save_file_number((const u8 *)e->d_name, strlen(e->d_name)) != 0;
    closedir(d);
  }
  return n;
}

// A launcher clicked twice: the second run would save its own store over the first one's work.
TEST(SaveExitGui, a_second_run_on_the_same_data_folder_neither_loads_nor_saves_it_and_names_the_first) {
  test_temp_folder folder("qm_second_run");
  ASSERT_FALSE(folder.path.empty());
  const std::string data = folder.path + "/data", second = folder.path + "/second", errors = second + "/output.txt";
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  gui_program first;
  ASSERT_TRUE(first.start({QM_QUILLMERE_BINARY, "-path", data.c_str()}, folder.path)) << "the window never answered";

  test_start_options options;
  options.folder = second.c_str();
  options.output = errors.c_str();
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  test_process run = test_start({QM_QUILLMERE_BINARY, "-path", data.c_str()}, options);
  ASSERT_TRUE(run);
  const std::string said = "The data folder is in use by another run of Quillmere (process " +
                           std::to_string(first.program.pid) + "): this run neither loads nor saves it.";
  EXPECT_TRUE(test_wait_until([&] { return test_file_text(errors).find(said) != std::string::npos || !run.running(); }));
  int status = 0;
  ASSERT_TRUE(run.stop(SIGTERM, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the second run saved nothing";
  EXPECT_NE(test_file_text(second + "/log.txt").find(said), std::string::npos);
  EXPECT_EQ(count_saves(data), 0u) << "the second run wrote a save file";

  ASSERT_TRUE(first.quit(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(count_saves(data), 1u);
}

}  // namespace

#endif

/*
 * Tests platform folder lookup: platform_get_path for kinds 1 and 2, the data folder taken from
 * the command line, error handling, and dir_create_all. Each test runs under a new temporary
 * directory set as HOME, with the XDG data and config variables unset, so expected paths are built
 * only from root and from what the test sets. Results are carved from the fixture's 8 KiB arena
 * and compared as strings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Copies exactly b.used bytes, so returned paths need no terminator.
std::string text(buffer b) { return std::string((const char *)b.data, b.used); }

struct folders : ::testing::Test {
  std::string root;
  alignas(8) u8 bytes[8192];
  buffer arena = buffer_make(sizeof(bytes), 0, bytes);
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char t[] = "/tmp/qm_folders_XXXXXX";
    root = mkdtemp(t);
    setenv("HOME", root.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    remove_all(root);
  }
  // Uses lstat, so a symbolic link is unlinked rather than followed into its target.
  static void remove_all(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
          std::string n = e->d_name;
          // Skipping . and .. keeps the recursion from climbing back into this directory or its
          // parent.
          if (n != "." && n != "..") remove_all(path + "/" + n);
        }
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  void write(const std::string &path, const std::string &content) {
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
};

TEST_F(folders, data_home_follows_the_environment) {
  EXPECT_EQ(text(platform_get_path(&arena, 1)), root + "/.local/share");
  // The trailing slash is dropped: "/srv/data/" comes back as "/srv/data".
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  EXPECT_EQ(text(platform_get_path(&arena, 1)), "/srv/data");
  // A relative value is not used; the result falls back to HOME plus /.local/share.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(text(platform_get_path(&arena, 1)), root + "/.local/share");
}

TEST_F(folders, data_folder_takes_path_option_unless_empty) {
  const char *with[] = {"prog", "-path", "/my/data", "-profile"};
  u32 count;
  u8 **argv;
  platform_command_line_to_argv(4, (char **)with, &count, &argv);
  platform_init_arguments(count, argv);
  EXPECT_EQ(text(platform_data_folder(&arena)), "/my/data");
  const char *empty[] = {"prog", "-path", "", "-profile"};
  platform_command_line_to_argv(4, (char **)empty, &count, &argv);
  platform_init_arguments(count, argv);
  // An empty -path value counts as absent, giving the data home plus quillmere.
  EXPECT_EQ(text(platform_data_folder(&arena)), root + "/.local/share/quillmere");
}

TEST_F(folders, desktop_from_user_dirs_else_the_desktop_folder_of_home_else_home) {
  EXPECT_EQ(text(platform_get_path(&arena, 2)), root);  // no user-dirs file, no ~/Desktop
  mkdir((root + "/Desktop").c_str(), 0755);
  EXPECT_EQ(text(platform_get_path(&arena, 2)), root + "/Desktop");  // the fallback of xdg-user-dirs
  rmdir((root + "/Desktop").c_str());
  mkdir((root + "/.config").c_str(), 0755);
  write(root + "/.config/user-dirs.dirs",
        "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(text(platform_get_path(&arena, 2)), root);  // named but missing: home
  mkdir((root + "/Bureau").c_str(), 0755);
  EXPECT_EQ(text(platform_get_path(&arena, 2)), root + "/Bureau");
  mkdir((root + "/elsewhere").c_str(), 0755);
  // XDG_CONFIG_HOME moves where user-dirs.dirs is read, and an absolute value needs no $HOME.
  setenv("XDG_CONFIG_HOME", (root + "/elsewhere").c_str(), 1);
  write(root + "/elsewhere/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + root + "/Bureau\"\n");
  EXPECT_EQ(text(platform_get_path(&arena, 2)), root + "/Bureau");
}

TEST_F(folders, unknown_kind_and_full_arena_log_and_leave_the_arena) {
  buffer before = log_last_text();
  EXPECT_EQ(platform_get_path(&arena, 3).data, nullptr);
  // Keeps only the log text written after the mark, i.e. by this one call.
  std::string log = text(log_last_text()).substr(before.used);
  EXPECT_EQ(log, "platform_get_path: unknow folder requested.\n");
  // Four bytes cannot hold any path, so the call must fail and leave used at 0.
  buffer tiny = buffer_make(4, 0, bytes);
  EXPECT_EQ(platform_get_path(&tiny, 1).data, nullptr);
  EXPECT_EQ(tiny.used, 0u);
  EXPECT_NE(text(log_last_text()).find("not enough free memory in buffer"), std::string::npos);
  unsetenv("HOME");
  EXPECT_EQ(platform_get_path(&arena, 1).data, nullptr);
  EXPECT_EQ(arena.used, 0u);
}

TEST_F(folders, create_all_makes_every_parent) {
  // The doubled slash adds an empty component, which must not cause a failure.
  std::string deep = root + "/a/b//c/d";
  u32 error = 0;
  EXPECT_EQ(dir_create_all(string_from_bytes(deep.data(), deep.size()), &error), 1u);
  EXPECT_EQ(error, 0u);
  struct stat st;
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(dir_create_all(string_from_bytes(deep.data(), deep.size()), &error), 1u);  // exists
  write(root + "/file", "x");
  std::string under_file = root + "/file/sub";
  // A regular file in the middle of the path makes creation fail with file_error_dir_create.
  EXPECT_EQ(dir_create_all(string_from_bytes(under_file.data(), under_file.size()), &error), 0u);
  EXPECT_EQ(error, (u32)file_error_dir_create);
}

}  // namespace

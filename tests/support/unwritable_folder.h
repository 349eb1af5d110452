// A folder in which no file can be made or removed, as a folder the user may no longer write to:
// for a test run as root, whom modes do not stop, the folder is made immutable; for any other
// user its mode becomes 0555. The folder is writable again when the record goes, whatever way
// the test leaves, so that it can be removed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

struct test_unwritable_folder {
  std::string path;
  bool made = false;  // false when the file system keeps no such mark: the test cannot be made
  bool immutable = false;

  explicit test_unwritable_folder(const std::string &folder) : path(folder) {
    if (geteuid() == 0) made = immutable = test_run({"chattr", "+i", path.c_str()}) == 0;
    else made = chmod(path.c_str(), 0555) == 0;
  }
  ~test_unwritable_folder() {
    if (immutable) test_run({"chattr", "-i", path.c_str()});
    else if (made) chmod(path.c_str(), 0700);
  }
  test_unwritable_folder(const test_unwritable_folder &) = delete;
  test_unwritable_folder &operator=(const test_unwritable_folder &) = delete;
};

// fsync, early writeback, rename and the folder sync over POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable.h"

#include "platform/log.h"

// The word's code and its reason together: a caller's line names this failure, not an earlier one.
static void fail(u32 *error, u32 code, const char *what, int system_error) {
  file_error_set_reason(error, code, system_error);
  log_append(what, strlen(what));
  log_system_error((u32)system_error);
}

void file_sync(platform_file handle, u32 *error) {
  if (*error) return;
  int r;
  do r = fsync(handle);
  while (r < 0 && errno == EINTR);
  if (r < 0) fail(error, file_error_write, "file_sync: ", errno);
}

void file_sync_start(platform_file handle, u64 offset, u64 count) {
  if (handle >= 0 && count) sync_file_range(handle, (off_t)offset, (off_t)count, SYNC_FILE_RANGE_WRITE);
}

void file_rename(buffer from, buffer to, u32 *error) {
  if (*error) return;
  char a[FILE_PATH_AREA_SIZE], b[FILE_PATH_AREA_SIZE];
  if (!file_path_to_area(from.data, from.used, a, error) || !file_path_to_area(to.data, to.used, b, error)) return;
  if (rename(a, b) < 0) fail(error, file_error_open, "file_rename: ", errno);
}

void dir_sync(buffer path, u32 *error) {
  if (*error) return;
  char a[FILE_PATH_AREA_SIZE];
  if (!file_path_to_area(path.data, path.used, a, error)) return;
  int fd;
  do fd = open(a, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(error, file_error_open, "dir_sync: ", errno);
    return;
  }
  int r;
  do r = fsync(fd);
  while (r < 0 && errno == EINTR);
  // EINVAL: the file system keeps no folder entries to force (the rename already stands).
  if (r < 0 && errno != EINVAL) fail(error, file_error_write, "dir_sync: ", errno);
  close(fd);
}

// ---- Private files -----------------------------------------------------------------------

// Opens the path for writing with the flags, mode 0600 when it makes the file; the descriptor, or
// -1 with the system's reason in errno (and the sticky word left alone), or -1 with the word set
// when the path does not fit.
static int private_open(buffer path, int flags, u32 *error) {
  char a[FILE_PATH_AREA_SIZE];
  if (!file_path_to_area(path.data, path.used, a, error)) return -1;
  int fd;
  do fd = open(a, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

platform_file file_create_private(buffer path, u32 *error) {
  if (*error) return platform_file_invalid;
  int fd = private_open(path, O_TRUNC, error);
  if (fd < 0) {
    if (!*error) fail(error, file_error_open, "file_create_private: ", errno);
    return platform_file_invalid;
  }
  // A file left from an earlier run keeps the mode it was made with; the open does not change it.
  if (fchmod(fd, 0600) < 0) {
    fail(error, file_error_open, "file_create_private: ", errno);
    close(fd);
    return platform_file_invalid;
  }
  return fd;
}

platform_file file_create_private_new(buffer path, u32 *error) {
  if (*error) return platform_file_invalid;
  int fd = private_open(path, O_EXCL, error);
  if (fd < 0 && !*error) {
    if (errno == EEXIST) file_error_set_reason(error, file_error_open, EEXIST);
    else fail(error, file_error_open, "file_create_private_new: ", errno);
  }
  return fd < 0 ? platform_file_invalid : fd;
}

u32 dir_create_private(buffer path, u32 *error) {
  if (*error) return 0;
  char a[FILE_PATH_AREA_SIZE];
  if (!file_path_to_area(path.data, path.used, a, error)) return 0;
  if (mkdir(a, 0700) == 0) return 1;
  int why = errno;
  struct stat st;
  if (why == EEXIST && stat(a, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  fail(error, file_error_dir_create, "dir_create_private: ", why);
  return 0;
}

// ---- A folder one process owns -------------------------------------------------------------

folder_lock_state folder_lock_take(buffer file_path, folder_lock *lock, u32 *error) {
  lock->handle = platform_file_invalid;
  lock->holder = 0;
  if (*error) return folder_lock_failed;
  char a[FILE_PATH_AREA_SIZE];
  if (!file_path_to_area(file_path.data, file_path.used, a, error)) return folder_lock_failed;
  int fd;
  do fd = open(a, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file_error_set_reason(error, file_error_open, errno);
    return folder_lock_failed;
  }
  // A record lock names its holder to the process it keeps out, and is not passed on to the
  // children a fork makes (the programs links are opened with). The holder may let go between
  // the refusal and the question: then the lock is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0) {
      lock->handle = fd;
      return folder_lock_taken;
    }
    int why = errno;
    if (why == EINTR) continue;
    if (why != EACCES && why != EAGAIN) {
      close(fd);
      return folder_lock_unsupported;
    }
    struct flock asked = {};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type == F_UNLCK) continue;
    lock->holder = asked.l_type != F_UNLCK && asked.l_pid > 0 ? asked.l_pid : 0;
    break;
  }
  close(fd);
  return folder_lock_held;
}

void folder_lock_release(folder_lock *lock) {
  // Closing the file drops the process's record locks on it.
  if (file_handle_is_valid(lock->handle)) close(lock->handle);
  lock->handle = platform_file_invalid;
}

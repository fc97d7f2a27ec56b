// The system calls of the POSIX file layer, its walk to a name and its judging, as a table of
// function pointers: the real calls by default, one entry replaced by a test to make that call
// fail as the kernel would, so that the error paths run on any machine and without privilege.
// The mount check asks the kernel directly (posix_mounts.h): its failures are forced by the
// tests that filter system calls.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace zephron {

struct PosixCalls {
  // On the descriptors the file layer holds.
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  int (*get_status_flags)(int fd);             // fcntl(F_GETFL)
  int (*set_status_flags)(int fd, int flags);  // fcntl(F_SETFL)
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, struct termios* settings);
  int (*tcsetattr)(int fd, int when, const struct termios* settings);
  char* (*getcwd)(char* buffer, std::size_t size);
  DIR* (*opendir)(const char* name);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);

  // On the way to a file and at its judging.
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  long (*openat2)(int dir, const char* name, const void* how, std::size_t size);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  int (*fstatfs)(int fd, struct statfs* fs);
  ssize_t (*readlinkat)(int dir, const char* name, char* text, std::size_t size);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  ssize_t (*getrandom)(void* buffer, std::size_t size, unsigned flags);
};

// The real calls.
const PosixCalls& SystemCalls();

}  // namespace zephron

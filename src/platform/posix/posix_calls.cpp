/*
 * Fills the call table with the C library's functions and thin lambdas that pass arguments on
 * unchanged, so results and errno reach the caller as the system left them.
 */
#include "platform/posix/posix_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace zephron {

const PosixCalls& SystemCalls() {
  // Entries match the members of PosixCalls by position: close, get_status_flags and isatty share
  // one type, so swapping them would still compile.
  static constexpr PosixCalls kSystemCalls = {
      ::read,
      ::write,
      ::ftruncate,
      ::close,
      ::poll,
      [](int fd) { return ::fcntl(fd, F_GETFL); },
      [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
      ::isatty,
      ::tcgetattr,
      ::tcsetattr,
      ::getcwd,
      ::opendir,
      ::readdir,
      ::closedir,
      [](int dir, const char* name, int flags, mode_t mode) {
        // openat is variadic, so its own address would not fit this four-argument pointer.
        return ::openat(dir, name, flags, mode);
      },
      [](int dir, const char* name, const void* how, std::size_t size) {
        // syscall turns a kernel error into -1 with errno set, so this entry fails like its
        // neighbours.
        return ::syscall(SYS_openat2, dir, name, how, size);
      },
      [](int fd, struct stat* st) { return ::fstat(fd, st); },
      [](int dir, const char* name, struct stat* st, int flags) {
        return ::fstatat(dir, name, st, flags);
      },
      [](int fd, struct statfs* fs) { return ::fstatfs(fd, fs); },
      [](int dir, const char* name, char* text, std::size_t size) {
        // No terminating zero is written; the count returned is the text's only length.
        return ::readlinkat(dir, name, text, size);
      },
      [](int from_dir, const char* from, int to_dir, const char* to) {
        return ::renameat(from_dir, from, to_dir, to);
      },
      [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
      [](const char* path, const char* name, void* value, std::size_t size) {
        return ::getxattr(path, name, value, size);
      },
      [](int fd, const char* name, void* value, std::size_t size) {
        return ::fgetxattr(fd, name, value, size);
      },
      [](void* buffer, std::size_t size, unsigned flags) {
        return ::getrandom(buffer, size, flags);
      },
  };
  // The table is static, so the reference stays good after the return.
  return kSystemCalls;
}

}  // namespace zephron

// The walk's and the judging's error paths, made to happen by replacing one of their system
// calls (PosixCalls) with one that fails as the kernel would: no privilege, seccomp filter or
// second process needed. The faults that only a real kernel can give stay in
// posix_real_faults_test.cpp and the end-to-end tests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::ScopedChdir;
using testing::TempDir;

// The fault planned for the next run of the layer: the call it is on answers `error` for a
// name that begins with `prefix`, `times` times (-1: every time); `seen` counts those calls.
struct Plan {
  static inline int error = 0;
  static inline std::string prefix;
  static inline int times = 0;
  static inline int seen = 0;
  static void Set(int e, std::string p, int n) {
    error = e, prefix = std::move(p), times = n, seen = 0;
  }
  static bool Hits(const char* name) {
    const char* base = std::strrchr(name, '/');
    if (std::string(base ? base + 1 : name).rfind(prefix, 0) != 0) return false;
    ++seen;
    if (times == 0) return false;
    if (times > 0) --times;
    return true;
  }
};

// The name of the file open as `fd`, as the kernel has it.
std::string PathOf(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char text[PATH_MAX];
  const ssize_t n = ::readlink(link, text, sizeof text - 1);
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

std::set<std::string> NamesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A creation that finds the name taken by another in between looks at the name again and
// judges what is there; one that keeps finding it taken and gone again gives up.
TEST(PosixWalkFaults, NameTakenAtTheCreation) {
  if (OpenDescriptors() == 0) GTEST_SKIP() << "no /proc/self/fd here to count descriptors by";
  struct Row {
    const char* what;
    bool gone_again;  // the other removes it before the walk looks
    Condition expected;
    int creations;  // exclusive creations the walk tries
  } const rows[] = {
      {"taken once", false, Condition::Ok, 1},
      {"taken and gone again each time", true, Condition::AccessDenied, 3},
  };
  static bool g_gone_again;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    ScopedChdir in(dir.path());
    g_gone_again = row.gone_again;
    PosixCalls calls = SystemCalls();
    calls.openat = [](int at, const char* name, int flags, mode_t mode) {
      if ((flags & O_EXCL) != 0 && Plan::Hits(name)) {
        // Another user's process makes the name first.
        const int theirs = ::openat(at, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (theirs >= 0) ::close(theirs);
        if (g_gone_again) ::unlinkat(at, name, 0);
        errno = EEXIST;
        return -1;
      }
      return ::openat(at, name, flags, mode);
    };
    Plan::Set(EEXIST, "ZEPHRON.ANS", -1);
    const int before = OpenDescriptors();
    Handle h = -1;
    {
      PosixFileSystem fs(calls);
      EXPECT_EQ(fs.Create("ZEPHRON.ANS", h), row.expected);
      EXPECT_EQ(Plan::seen, row.creations);
      if (row.expected == Condition::Ok) {
        struct stat opened {};
        struct stat there {};
        ASSERT_EQ(::fstat(h, &opened), 0);
        ASSERT_EQ(::stat("ZEPHRON.ANS", &there), 0);
        EXPECT_EQ(opened.st_ino, there.st_ino) << "not the file at the name";
        EXPECT_EQ(fs.Close(h), Condition::Ok);
      }
    }
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor left open";
  }
  Plan::Set(0, "", 0);
}

// A screen that others may not write, in a directory they may write, is replaced by a new
// file under a temporary name renamed over it. Where a step of that fails, the new file is
// removed, the old one keeps its name and its bytes, and nothing stays open.
TEST(PosixWalkFaults, NewFileInItsPlaceThatFails) {
  if (OpenDescriptors() == 0) GTEST_SKIP() << "no /proc/self/fd here to count descriptors by";
  struct Row {
    const char* call;
    int error;
    Condition expected;
  } const rows[] = {
      {"renameat", EIO, Condition::HardwareFailure},
      {"renameat", ENOSPC, Condition::DirectoryFull},
      {"fstat", EIO, Condition::HardwareFailure},
      {"openat", EEXIST, Condition::AccessDenied},  // every temporary name taken
      {"openat", ENOSPC, Condition::DirectoryFull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.call << " " << std::strerror(row.error));
    TempDir dir;
    ScopedChdir in(dir.path());
    dir.Write("ZEPHRON.ANS", "last caller");
    ASSERT_EQ(::chmod("ZEPHRON.ANS", 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // others may write it: no one's file
                                                      // is written in place
    PosixCalls calls = SystemCalls();
    const std::string call = row.call;
    if (call == "renameat") {
      calls.renameat = [](int from_dir, const char* from, int to_dir, const char* to) {
        if (Plan::Hits(from)) return errno = Plan::error, -1;
        return ::renameat(from_dir, from, to_dir, to);
      };
    } else if (call == "fstat") {
      calls.fstat = [](int fd, struct stat* st) {
        if (Plan::Hits(PathOf(fd).c_str())) return errno = Plan::error, -1;
        return ::fstat(fd, st);
      };
    } else {
      calls.openat = [](int at, const char* name, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0 && Plan::Hits(name)) return errno = Plan::error, -1;
        return ::openat(at, name, flags, mode);
      };
    }
    Plan::Set(row.error, ".ZEPHRON.ANS.", -1);
    const int before = OpenDescriptors();
    {
      PosixFileSystem fs(calls);
      Handle h = -1;
      EXPECT_EQ(fs.OpenWrite("ZEPHRON.ANS", h), row.expected);
      EXPECT_EQ(h, -1);
    }
    EXPECT_GE(Plan::seen, 1) << "the fault was never reached: the file was not replaced";
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor left open";
    EXPECT_EQ(NamesIn(dir), std::set<std::string>{"ZEPHRON.ANS"}) << "the temporary file left";
    EXPECT_EQ(dir.Read("ZEPHRON.ANS"), "last caller");
  }
  Plan::Set(0, "", 0);
}

// A file whose status cannot be read once it is reached is refused with what the kernel said,
// and its descriptor closed, whether it is to be read or written in place.
TEST(PosixWalkFaults, StatusOfTheFileReachedFails) {
  if (OpenDescriptors() == 0) GTEST_SKIP() << "no /proc/self/fd here to count descriptors by";
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "to write" : "to read");
    TempDir dir;
    ScopedChdir in(dir.path());
    dir.Write("DOOR.SYS", "COM0:");
    PosixCalls calls = SystemCalls();
    calls.fstat = [](int fd, struct stat* st) {
      if (Plan::Hits(PathOf(fd).c_str())) return errno = Plan::error, -1;
      return ::fstat(fd, st);
    };
    Plan::Set(EIO, "DOOR.SYS", -1);
    const int before = OpenDescriptors();
    {
      PosixFileSystem fs(calls);
      Handle h = -1;
      EXPECT_EQ(write ? fs.OpenWrite("DOOR.SYS", h) : fs.OpenRead("DOOR.SYS", h),
                Condition::HardwareFailure);
    }
    EXPECT_GE(Plan::seen, 1);
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor left open";
    EXPECT_EQ(dir.Read("DOOR.SYS"), "COM0:");
  }
  Plan::Set(0, "", 0);
}

}  // namespace
}  // namespace zephron

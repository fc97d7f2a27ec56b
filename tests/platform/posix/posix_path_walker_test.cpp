// The path walker alone, as the user the tests run as, in a directory of its own: what each
// kind of name and link reaches, and the errno of each way a walk ends.
#include "platform/posix/posix_path_walker.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ScopedChdir;
using testing::TempDir;

// The last step as a plain open, so that the walk alone is looked at.
class PlainLastStep final : public LastStep {
 public:
  int Open(int dir, const char* name, int flags, int reached) override {
    if (reached < 0) return OpenAt(dir, name, flags | O_NOFOLLOW);
    return OpenJudged(reached, dir, name, flags, /*by_name=*/true);
  }
  int Adopt(int fd) override { return fd; }
};

int OpenWalking(const std::string& name, int flags) {
  PlainLastStep last;
  return zephron::OpenWalking(name, flags, last);
}

std::size_t DescriptorsInUse() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// What the descriptor reads, from its start.
std::string Contents(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A chain of `length` links, each to the next, the last to `target`; its first name.
std::string Chain(const TempDir& dir, const std::string& stem, int length,
                  const std::string& target) {
  for (int i = 0; i < length; ++i) {
    const std::string next = i + 1 == length ? target : stem + std::to_string(i + 1);
    fs::create_symlink(next, dir / (stem + std::to_string(i)));
  }
  return stem + "0";
}

struct Tree {
  TempDir dir;
  Tree() {
    dir.Write("file", "plain");
    fs::create_directory(dir / "sub");
    dir.Write("sub/file", "in sub");
    fs::create_symlink("file", dir / "to_file");
    fs::create_symlink("sub", dir / "to_sub");
    fs::create_symlink("../file", dir / "sub/up");
    fs::create_symlink((dir / "sub/file").string(), dir / "absolute");
    fs::create_symlink("nothing", dir / "dangling");
    fs::create_symlink("nodir/file", dir / "into_missing");
    fs::create_symlink("loop", dir / "loop");
    fs::create_symlink("made", dir / "to_new");
    // Texts the kernel reads as asking for a directory.
    fs::create_symlink("file/", dir / "to_file_slash");
    fs::create_symlink("sub/", dir / "to_sub_slash");
    fs::create_symlink("new/", dir / "to_new_slash");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // Others may rename what these hold: only the sticky one keeps its links.
    fs::create_directory(dir / "open");
    fs::create_symlink("../file", dir / "open/link");
    ::chmod((dir / "open").c_str(), 0777);
    fs::create_directory(dir / "sticky");
    fs::create_symlink("../file", dir / "sticky/link");
    ::chmod((dir / "sticky").c_str(), 01777);
  }
};

TEST(PosixPathWalker, WhatEachNameReaches) {
  Tree tree;
  ScopedChdir here(tree.dir.path());
  // The bound the README and the manual give, written out: a chain of exactly eight is followed.
  const std::string eight = Chain(tree.dir, "eight", 8, "file");
  const std::string nine = Chain(tree.dir, "nine", 9, "file");
  struct Row {
    std::string name;
    int flags;
    int error;             // 0: opened
    const char* contents;  // what the descriptor reads, when it is a file
  } const rows[] = {
      // clang-format off
      {"file", O_RDONLY, 0, "plain"},
      {"sub/file", O_RDONLY, 0, "in sub"},
      {".//sub/./file", O_RDONLY, 0, "in sub"},
      {(tree.dir / "sub/file").string(), O_RDONLY, 0, "in sub"},
      {"to_file", O_RDONLY, 0, "plain"},
      {"to_sub/file", O_RDONLY, 0, "in sub"},
      {"sub/up", O_RDONLY, 0, "plain"},
      {"absolute", O_RDONLY, 0, "in sub"},
      {"sticky/link", O_RDONLY, 0, "plain"},
      {eight, O_RDONLY, 0, "plain"},
      {"sub", O_RDONLY, 0, nullptr},  // a directory opens for reading; the caller judges it
      {"fifo", O_RDONLY, 0, nullptr},  // without waiting for a writer
      {"missing", O_RDONLY, ENOENT, nullptr},
      {"dangling", O_RDONLY, ENOENT, nullptr},
      {"nodir/file", O_RDONLY, ENOTDIR, nullptr},
      {"into_missing", O_RDONLY, ENOTDIR, nullptr},
      {"file/x", O_RDONLY, ENOTDIR, nullptr},
      {"to_file/x", O_RDONLY, ENOTDIR, nullptr},
      {"loop", O_RDONLY, ELOOP, nullptr},
      {nine, O_RDONLY, ELOOP, nullptr},
      {"open/link", O_RDONLY, EACCES, nullptr},
      {"sub", O_WRONLY, EISDIR, nullptr},
      {"missing", O_WRONLY, ENOENT, nullptr},
      {"nodir/new", O_WRONLY | O_CREAT, ENOTDIR, nullptr},
      {"to_new", O_WRONLY | O_CREAT, 0, ""},  // made where the link points
      // A slash at the end asks for a directory, of the name or of the link's text.
      {"sub/", O_RDONLY, 0, nullptr},
      {"to_sub/", O_RDONLY, 0, nullptr},
      {"to_sub_slash", O_RDONLY, 0, nullptr},
      {"file/", O_RDONLY, ENOTDIR, nullptr},
      {"to_file/", O_RDONLY, ENOTDIR, nullptr},
      {"to_file_slash", O_RDONLY, ENOTDIR, nullptr},
      {"to_file_slash", O_WRONLY, ENOTDIR, nullptr},
      {"fifo/", O_RDONLY, ENOTDIR, nullptr},
      {"missing/", O_RDONLY, ENOENT, nullptr},
      {"to_new_slash", O_WRONLY, ENOENT, nullptr},
      {"to_new_slash", O_WRONLY | O_CREAT, EISDIR, nullptr},
      {"sub/", O_WRONLY | O_CREAT, EISDIR, nullptr},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " flags " + std::to_string(row.flags));
    const std::size_t before = DescriptorsInUse();
    errno = 0;
    const int fd = OpenWalking(row.name, row.flags);
    const int error = errno;
    if (row.error == 0) {
      ASSERT_GE(fd, 0) << std::strerror(error);
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the last step may wait";
      if (row.contents) {
        EXPECT_EQ(Contents(fd), row.contents);
      }
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(error, row.error) << std::strerror(error);
    }
    EXPECT_EQ(DescriptorsInUse(), before) << "a descriptor of the walk left open";
  }
  EXPECT_TRUE(fs::is_regular_file(tree.dir / "made"));
  EXPECT_FALSE(fs::exists(tree.dir / "new")) << "made through a text that ends in a slash";
  EXPECT_EQ(testing::ReadFile(tree.dir / "file"), "plain");
}

// The links of /proc stand for what this process holds, not for their texts ("pipe:[N]",
// "/path (deleted)"): the kernel follows them, whatever their text names.
TEST(PosixPathWalker, KernelLinksAreFollowedByTheKernel) {
  TempDir dir;
  ScopedChdir here(dir.path());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "piped", 5), 5);
  ::close(pipe_ends[1]);
  dir.Write("gone", "the file held open");
  const int held = ::open((dir / "gone").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::unlink((dir / "gone").c_str()), 0);
  dir.Write("gone (deleted)", "planted under the text");
  fs::create_symlink("/proc/self/fd/" + std::to_string(held), dir / "to_held");
  const struct {
    std::string name;
    const char* contents;
  } rows[] = {
      {"/proc/self/fd/" + std::to_string(pipe_ends[0]), "piped"},
      {"/proc/self/fd/" + std::to_string(held), "the file held open"},
      {"to_held", "the file held open"},
      {"/dev/fd/" + std::to_string(held), "the file held open"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int fd = OpenWalking(row.name, O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), row.contents);
    ::close(fd);
  }
  ::close(pipe_ends[0]);
  ::close(held);
}

// The effective user is the one whose links are trusted: a door installed setuid runs with a
// real user who is someone else, and a link of his is no more the door's than anyone's.
TEST(PosixPathWalker, TheEffectiveUserDecidesNotTheRealOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run with two users and give links away";
  constexpr uid_t kEffective = 65534;
  constexpr uid_t kReal = 65533;
  TempDir dir;
  dir.Write("target", "shared");
  ::chmod((dir / "target").c_str(), 0644);
  ::chmod(dir.path().c_str(), 01777);  // a link's owner alone decides here
  const struct {
    const char* name;
    uid_t owner;
    int error;
  } links[] = {{"effective.lnk", kEffective, 0}, {"real.lnk", kReal, EACCES}};
  for (const auto& link : links) {
    fs::create_symlink("target", dir / link.name);
    ASSERT_EQ(::lchown((dir / link.name).c_str(), link.owner, link.owner), 0);
  }
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(results[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kReal, kEffective, kEffective) != 0 ||
        ::setresuid(kReal, kEffective, kEffective) != 0 || ::chdir(dir.path().c_str()) != 0) {
      _exit(1);
    }
    for (const auto& link : links) {
      const int fd = OpenWalking(link.name, O_RDONLY);
      const int error = fd >= 0 ? 0 : errno;
      (void)!::write(results[1], &error, sizeof error);
    }
    _exit(0);
  }
  ::close(results[1]);
  const std::string got = testing::ReadAll(results[0]);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) GTEST_SKIP() << "cannot take two users";
  ASSERT_EQ(got.size(), sizeof(int) * 2);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(links[i].name);
    int error;
    std::memcpy(&error, got.data() + i * sizeof(int), sizeof error);
    EXPECT_EQ(error, links[i].error) << std::strerror(error);
  }
}

}  // namespace
}  // namespace zephron

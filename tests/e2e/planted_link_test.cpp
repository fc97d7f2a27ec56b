// Links at the program's three names. One that another user planted in the node directory is
// refused at the open, and what it leads to is left alone, when the program runs as root as
// many boards run it; links of the program's own user or of root are followed as before, and
// a link that leads nowhere is reported for what it is.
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
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/posix_child.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ReportLine;
using testing::ChildRun;
using testing::kExampleNode;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeoneElse = 65533;
constexpr char kSecret[] = "root:only the owner may read this\n";

// Makes the link `name` -> `target` as the user `owner`, as someone who may write to the node
// directory would. Why not, when this process cannot become that user.
std::optional<std::string> LinkAs(uid_t owner, const std::string& target, const fs::path& name) {
  if (owner == ::geteuid()) {
    if (::symlink(target.c_str(), name.c_str()) == 0) return std::nullopt;
    return "symlink: " + std::string(std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) return "fork: " + std::string(std::strerror(errno));
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(owner) != 0 || ::setuid(owner) != 0) _exit(1);
    _exit(::symlink(target.c_str(), name.c_str()) == 0 ? 0 : 2);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    return "cannot become user " + std::to_string(owner);
  }
  return "user " + std::to_string(owner) + " cannot make a link in the node directory";
}

// A node directory that belongs to an unprivileged user, with the example's two input files,
// and a file of root's outside it.
struct Node {
  TempDir dir;
  TempDir outside;
  Node() {
    fs::copy_file(kExampleNode / "ZEPHRON.CFG", dir / "ZEPHRON.CFG");
    fs::copy_file(kExampleNode / "DOOR.SYS", dir / "DOOR.SYS");
    outside.Write("secret", kSecret);
    ::chmod((outside / "secret").c_str(), 0600);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0) << std::strerror(errno);
      ::chmod(dir.path().c_str(), 0755);
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  ChildRun Run() const { return testing::RunDetached(testing::DetachedSetup(dir.path())); }
};

TEST(PlantedLink, RefusedAtTheOpenAndWhatItLeadsToIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: only root runs the program beside a link of another user";
  }
  struct Case {
    const char* link;
    const char* replaces;  // the node file the link stands in for, or nullptr
    const char* target;    // in the outside directory
    std::string report;
  } const cases[] = {
      {"ZEPHRON.ANS", nullptr, "secret", ReportLine("Path/File access error", "0080")},
      {"zephron.ans", nullptr, "secret", ReportLine("Path/File access error", "0080")},
      {"ZEPHRON.ANS", nullptr, "missing", ReportLine("Path/File access error", "0080")},
      {"zephron.ans", nullptr, "missing", ReportLine("Path/File access error", "0080")},
      {"DOOR.SYS", "DOOR.SYS", "secret", ReportLine("Path/File access error", "0050")},
      {"door.sys", "DOOR.SYS", "secret", ReportLine("Path/File access error", "0050")},
      {"ZEPHRON.CFG", "ZEPHRON.CFG", "secret", ReportLine("Path/File access error", "0020")},
      {"ZEPHRON.CFG", "ZEPHRON.CFG", "missing", ReportLine("Path/File access error", "0020")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    Node node;
    if (c.replaces) fs::remove(node.dir / c.replaces);
    const fs::path target = node.outside / c.target;
    if (auto why = LinkAs(kNobody, target.string(), node.dir / c.link)) GTEST_SKIP() << *why;
    struct stat st {};
    ASSERT_EQ(::lstat((node.dir / c.link).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);
    const std::vector<std::string> names = node.Names();

    const ChildRun run = node.Run();
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(testing::ReadFile(node.outside / "secret"), kSecret);
    EXPECT_FALSE(fs::exists(node.outside / "missing")) << "created through the link";
    EXPECT_EQ(node.Names(), names) << "no screen written beside the link";
  }
}

TEST(PlantedLink, LinksOfTheRunningUserAreFollowed) {
  Node plain;
  ASSERT_EQ(plain.Run().out, "");
  const std::string screen = plain.dir.Read("ZEPHRON.ANS");

  Node node;
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
    fs::rename(node.dir / name, node.outside / name);
  }
  // A shared configuration, a drop file by its other spelling, and a screen that does not
  // exist yet: made through the link.
  for (auto [link, target] : {std::pair{"ZEPHRON.CFG", "ZEPHRON.CFG"},
                              std::pair{"door.sys", "DOOR.SYS"},
                              std::pair{"ZEPHRON.ANS", "screen"}}) {
    const auto why = LinkAs(::geteuid(), (node.outside / target).string(), node.dir / link);
    ASSERT_FALSE(why) << *why;
  }
  const ChildRun run = node.Run();
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(testing::ReadFile(node.outside / "screen") == screen) << "the screen, by the link";
}

// The seam as an unprivileged user: the owner of the link decides, not the user of the node.
TEST(PlantedLink, FollowedWhenOwnedByTheUserItselfOrByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of three different users";
  Node node;
  node.dir.Write("target.txt", "shared\r\n");
  ::chmod(node.dir.path().c_str(), 0777);  // each of the three makes a link in it
  const struct {
    const char* name;
    uid_t owner;
  } links[] = {{"OWN.LNK", kNobody}, {"ROOT.LNK", 0}, {"OTHER.LNK", kSomeoneElse}};
  for (const auto& link : links) {
    if (auto why = LinkAs(link.owner, "target.txt", node.dir / link.name)) GTEST_SKIP() << *why;
  }
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(results[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::chdir(node.dir.path().c_str()) != 0) {
      _exit(1);
    }
    PosixFileSystem posix;
    for (const auto& link : links) {
      Handle handle = -1;
      const char result =
          static_cast<char>('0' + static_cast<int>(posix.OpenRead(link.name, handle)));
      (void)!::write(results[1], &result, 1);
    }
    _exit(0);
  }
  ::close(results[1]);
  const std::string got = testing::ReadAll(results[0]);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) GTEST_SKIP() << "cannot become nobody";
  const auto code = [](Condition c) { return static_cast<char>('0' + static_cast<int>(c)); };
  EXPECT_EQ(got, (std::string{code(Condition::Ok), code(Condition::Ok),
                              code(Condition::AccessDenied)}))
      << "own link, root's link, another user's link";
}

// A link that leads nowhere says so: into a directory that is not there, through a file, or
// round in a loop, which no table names and so falls under the last row of each.
TEST(LinkMessages, ALinkThatLeadsNowhereIsReportedForWhatItIs) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name, target
    const char* replaces;
    std::string report;
  } const cases[] = {
      {"configuration in a loop", {{"ZEPHRON.CFG", "ZEPHRON.CFG"}}, "ZEPHRON.CFG",
       ReportLine("File not found", "0020")},
      {"screen in a loop", {{"ZEPHRON.ANS", "ZEPHRON.ANS"}}, nullptr,
       ReportLine("Too many files", "0080")},
      {"drop file in a missing directory", {{"DOOR.SYS", "NODIR/DOOR.SYS"}}, "DOOR.SYS",
       ReportLine("Path not found", "0050")},
      {"screen in a missing directory", {{"ZEPHRON.ANS", "NODIR/ZEPHRON.ANS"}}, nullptr,
       ReportLine("Path not found", "0080")},
      {"screen by a second link into a missing directory",
       {{"ZEPHRON.ANS", "SCREEN.LNK"}, {"SCREEN.LNK", "/nonexistent-zephron/ZEPHRON.ANS"}},
       nullptr, ReportLine("Path not found", "0080")},
      {"configuration through a file", {{"ZEPHRON.CFG", "DOOR.SYS/ZEPHRON.CFG"}}, "ZEPHRON.CFG",
       ReportLine("Path not found", "0020")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    if (c.replaces) fs::remove(node.dir / c.replaces);
    for (const auto& [name, target] : c.links) {
      const auto why = LinkAs(::geteuid(), target, node.dir / name);
      ASSERT_FALSE(why) << *why;
    }
    const std::vector<std::string> names = node.Names();
    const ChildRun run = node.Run();
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(node.Names(), names);
  }
}

}  // namespace
}  // namespace zephron

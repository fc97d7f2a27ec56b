// A screen that another writer of the node directory could not write himself is replaced by
// a new file under a temporary name of its own: no name he takes first, no file at the name
// when the creation comes, stops the run or is written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_child.h"
#include "platform/posix/posix_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::kExampleNode;
using testing::ReportLine;
using testing::TempDir;

constexpr char kOldScreen[] = "the last caller's screen";

// A node its group may write, with the example's inputs and a screen of the last call that
// the group may not write: each run replaces the screen by a new file.
struct SharedNode {
  TempDir dir;
  SharedNode() {
    fs::copy_file(kExampleNode / "ZEPHRON.CFG", dir / "ZEPHRON.CFG");
    fs::copy_file(kExampleNode / "DOOR.SYS", dir / "DOOR.SYS");
    dir.Write("ZEPHRON.ANS", kOldScreen);
    ::chmod((dir / "ZEPHRON.ANS").c_str(), 0644);
    ::chmod(dir.path().c_str(), 0775);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The lines of an strace log that create a temporary name beside the screen.
std::vector<std::string> TemporaryCreations(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("openat(") != std::string::npos &&
        line.find("\".ZEPHRON.ANS.") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The name an strace line opens.
std::string NameIn(const std::string& line) {
  const std::size_t start = line.find('"');
  return line.substr(start + 1, line.find('"', start + 1) - start - 1);
}

// Which openat of a run, counted from 1, is the first creation of a temporary name.
int FirstTemporaryOpen(const std::string& trace) {
  std::istringstream in(trace);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    ++count;
    if (line.find("\".ZEPHRON.ANS.") != std::string::npos) return count;
  }
  return 0;
}

TEST(ScreenReplacement, ATakenTemporaryNameIsPassedOverAndAllTakenIsReportedTruly) {
  if (auto reason = testing::StraceUnavailable()) GTEST_SKIP() << *reason;
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": strace would count the emulator's calls";
  }
  const TempDir traces;
  auto traced = [&](const SharedNode& node, const std::string& inject, const std::string& name) {
    testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
    setup.prefix = {"strace", "-f", "-o", (traces / name).string(), "-e", "trace=openat"};
    if (!inject.empty()) setup.prefix.insert(setup.prefix.end(), {"-e", inject});
    setup.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot work traced
    return testing::RunDetached(setup);
  };
  const SharedNode first;
  ASSERT_EQ(traced(first, "", "first").out, "");
  const std::vector<std::string> made = TemporaryCreations(traces.Read("first"));
  ASSERT_EQ(made.size(), 1u) << traces.Read("first");
  for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW"}) {
    EXPECT_NE(made[0].find(flag), std::string::npos) << flag << " missing: " << made[0];
  }
  const int at = FirstTemporaryOpen(traces.Read("first"));

  struct Case {
    const char* what;
    std::string inject;
    std::string report;
  } const cases[] = {
      {"the first name tried is taken", "inject=openat:error=EEXIST:when=" + std::to_string(at),
       ""},
      {"every name tried is taken",
       "inject=openat:error=EEXIST:when=" + std::to_string(at) + ".." + std::to_string(at + 63),
       ReportLine("Path/File access error", "0080")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SharedNode node;
    const ino_t before = InodeOf(node.dir / "ZEPHRON.ANS");
    const ChildRun run = traced(node, c.inject, c.what);
    const std::string trace = traces.Read(c.what);
    ASSERT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(node.Names(), (std::vector<std::string>{"DOOR.SYS", "ZEPHRON.ANS", "ZEPHRON.CFG"}))
        << "a temporary file left behind";
    const std::vector<std::string> tried = TemporaryCreations(trace);
    std::set<std::string> names;
    for (const std::string& line : tried) names.insert(NameIn(line));
    EXPECT_EQ(names.size(), tried.size()) << "a name tried twice:\n" << trace;
    if (c.report.empty()) {
      EXPECT_GE(tried.size(), 2u) << trace;
      EXPECT_NE(InodeOf(node.dir / "ZEPHRON.ANS"), before) << "not replaced by a new file";
      EXPECT_NE(node.dir.Read("ZEPHRON.ANS"), kOldScreen);
    } else {
      EXPECT_EQ(InodeOf(node.dir / "ZEPHRON.ANS"), before);
      EXPECT_EQ(node.dir.Read("ZEPHRON.ANS"), kOldScreen);
    }
  }
}

// Names built from the process id can be taken before the run starts: a shell that becomes
// the program knows its id first, as anyone may guess the next one.
TEST(ScreenReplacement, NamesOfTheRunsOwnIdTakenFirstStopNothing) {
  const SharedNode node;
  testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
  setup.prefix = {"sh", "-c",
                  "for n in 0 1 2 3 4 5 6 7; do : > .ZEPHRON.ANS.$$.$n; done; exec \"$0\""};
  const ChildRun run = testing::RunDetached(setup);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_NE(node.dir.Read("ZEPHRON.ANS"), kOldScreen);
}

// A file that comes to the name between the look for it and the creation is judged as any
// other, never opened in place by the creation.
TEST(ScreenReplacement, AFileAtTheNameWhenTheCreationComesIsNotOpenedInPlace) {
  const SharedNode node;
  testing::ScopedChdir here(node.dir.path());
  const int held = ::open("ZEPHRON.ANS", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const ino_t before = InodeOf("ZEPHRON.ANS");
  PosixFileSystem posix;
  Handle handle = -1;
  ASSERT_EQ(posix.Create("ZEPHRON.ANS", handle), Condition::Ok);
  std::size_t taken = 0;
  EXPECT_EQ(posix.Write(handle, "new", 3, taken), Condition::Ok);
  EXPECT_EQ(posix.Close(handle), Condition::Ok);
  EXPECT_NE(InodeOf("ZEPHRON.ANS"), before) << "the file there opened by the creation";
  char old[64] = {};
  EXPECT_EQ(::pread(held, old, sizeof old - 1, 0), static_cast<ssize_t>(sizeof kOldScreen - 1));
  EXPECT_STREQ(old, kOldScreen);
  ::close(held);
}

}  // namespace
}  // namespace zephron

// The system calls of a normal run, checked by tools/check_syscalls.sh on the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/posix_child.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::kSourceDir;
using testing::TempDir;

// The check's exit code: 0 all held, 1 a check failed, 77 strace cannot trace here.
ChildRun CheckSyscalls(const fs::path& node) {
  testing::ChildSetup setup = testing::DetachedSetup(node);
  setup.program = testing::FindInPath("bash").value_or("/bin/bash");
  setup.err = testing::Stream::Of(testing::Stream::Kind::SameAsOutput);
  setup.arguments = {(kSourceDir / "tools" / "check_syscalls.sh").string(), ZEPHRON_BINARY,
                     node.string()};
  setup.timeout = std::chrono::seconds(120);
  return testing::RunDetached(setup);
}

void CopyExample(const TempDir& dir, bool with_screen) {
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
    fs::copy_file(testing::kExampleNode / name, dir / name);
  }
  if (with_screen) dir.Write("ZEPHRON.ANS", std::string(5000, 'X'));
}

TEST(SyscallCheck, NormalRunsMakeOnlyTheProgramsOwnCalls) {
  if (auto reason = testing::StraceUnavailable()) GTEST_SKIP() << *reason;
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": strace would trace the emulator's calls";
  }
  // Sixteen lines of some 48 bytes end in the second of six blocks.
  std::string long_lines;
  for (int line = 1; line <= 60; ++line) {
    long_lines += "line " + std::to_string(line) + std::string(40, '.') + "\r\n";
  }
  struct Case {
    const char* name;
    bool with_screen;
    std::string drop;  // empty: the example's
    const char* reads;
    const char* opens;  // the check for a link rides on every look by name, and adds no call
  } cases[] = {
      {"an earlier screen is replaced", true, "", "DOOR.SYS: 1 reads", "at 3 of 3 opens"},
      // The missing screen is first looked at, not opened: an open for writing comes only
      // after what is at the name has been judged.
      {"the screen is created", false, "", "DOOR.SYS: 1 reads", "at 6 of 6 opens"},
      {"a drop file whose items end in its second block", false, long_lines, "DOOR.SYS: 2 reads",
       "at 6 of 6 opens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir node;
    CopyExample(node, c.with_screen);
    if (!c.drop.empty()) node.Write("DOOR.SYS", c.drop);
    const ChildRun check = CheckSyscalls(node.path());
    if (check.ExitedWith(77)) GTEST_SKIP() << check.out;
    EXPECT_TRUE(check.ExitedWith(0)) << check.Describe() << "\n" << check.out;
    EXPECT_NE(check.out.find("ZEPHRON.CFG: 1 reads"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(c.reads), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(std::string("links checked ") + c.opens), std::string::npos)
        << check.out;
  }
}

// The check would be worth nothing if it could not fail: a run that ends in a failure
// report writes to standard output and leaves no screen.
TEST(SyscallCheck, FailsARunThatWritesToStandardOutput) {
  if (auto reason = testing::StraceUnavailable()) GTEST_SKIP() << *reason;
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": strace would trace the emulator's calls";
  }
  TempDir node;
  CopyExample(node, false);
  fs::create_directory(node / "ZEPHRON.ANS");
  const ChildRun check = CheckSyscalls(node.path());
  if (check.ExitedWith(77)) GTEST_SKIP() << check.out;
  EXPECT_TRUE(check.ExitedWith(1)) << check.Describe() << "\n" << check.out;
  EXPECT_NE(check.out.find("FAIL: wrote 66 bytes to standard output"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("FAIL: no ZEPHRON.ANS written"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace zephron

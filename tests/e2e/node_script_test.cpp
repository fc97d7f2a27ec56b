// The README's node script, run as a sysop would copy it, in a node that holds an old screen
// under other spellings: the BBS then finds the new screen by its exact name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/posix_child.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::kExampleNode;
using testing::TempDir;

// Replaces every `from` in `text` with `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty one matches at every position and the loop would not
  // end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

TEST(NodeScript, TheReadmesScriptLeavesTheScreenUnderItsExactName) {
  const std::string readme = testing::ReadFile(fs::path(ZEPHRON_SOURCE_DIR) / "README.md");
  // The match includes the opening backtick, so the script begins at start + 1 and runs up to the
  // next backtick.
  const std::size_t start = readme.find("`cd /bbs/node1 && ");
  ASSERT_NE(start, std::string::npos) << "no node script in the README";
  const std::size_t end = readme.find('`', start + 1);
  std::string script = readme.substr(start + 1, end - start - 1);
  // A code span may wrap in the README; the shell would take a line break as the end of a command.
  std::replace(script.begin(), script.end(), '\n', ' ');
  // Without this path the replacement below would change nothing, and the built program would not
  // be what runs.
  ASSERT_NE(script.find("/bbs/doors/zephron"), std::string::npos) << script;

  // The expected screen comes from a direct run in a node with no old screens.
  TempDir plain;
  fs::copy_file(kExampleNode / "ZEPHRON.CFG", plain / "ZEPHRON.CFG");
  fs::copy_file(kExampleNode / "DOOR.SYS", plain / "DOOR.SYS");
  testing::ChildSetup reference = testing::DetachedSetup(plain.path());
  ASSERT_EQ(testing::RunDetached(reference).out, "");

  TempDir node;
  fs::copy_file(kExampleNode / "ZEPHRON.CFG", node / "ZEPHRON.CFG");
  fs::copy_file(kExampleNode / "DOOR.SYS", node / "DOOR.SYS");
  // Three separate files where names are case-sensitive.
  for (const char* old : {"ZEPHRON.ANS", "zephron.ans", "Zephron.Ans"}) {
    node.Write(old, "the last caller's screen");
  }
  script = Replaced(script, "/bbs/doors/zephron", ZEPHRON_BINARY);
  script = Replaced(script, "/bbs/node1", node.path().string());
  testing::ChildSetup setup = testing::DetachedSetup(node.path());
  setup.program = "/bin/sh";
  setup.arguments = {"-c", script};
  const testing::ChildRun run = testing::RunDetached(setup);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << script;
  EXPECT_EQ(run.out, "");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(node.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before the comparison. A leftover
  // spelling would show as an extra entry.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DOOR.SYS", "ZEPHRON.ANS", "ZEPHRON.CFG"}));
  EXPECT_TRUE(node.Read("ZEPHRON.ANS") == plain.Read("ZEPHRON.ANS")) << "not the screen";
}

}  // namespace
}  // namespace zephron

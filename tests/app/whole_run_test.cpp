// The whole run in this process, on the fake console and the fake file system: every way it
// can end, each with its report, the files it reached for (and closed), and the console put
// back. The same run as a program is in tests/e2e.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/banner.h"
#include "app/program_run.h"
#include "support/fake_console.h"
#include "support/fake_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::Call;
using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::kKeyPromptLine;
using testing::Op;
using testing::ReportLine;

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "item " + std::to_string(i) + "\r\n";
  return text;
}

// The opens, creations and closes of a run, in order: which files it reached for.
std::vector<std::string> FileCalls(const FakeFileSystem& fs) {
  std::vector<std::string> calls;
  for (const Call& call : fs.Log()) {
    switch (call.op) {
      case Op::OpenRead: calls.push_back("read " + call.name); break;
      case Op::OpenWrite: calls.push_back("write " + call.name); break;
      case Op::Create: calls.push_back("create " + call.name); break;
      case Op::Close: calls.push_back("close " + call.name); break;
      default: break;
    }
  }
  return calls;
}

const std::vector<std::string> kWholeRun = {
    "read ZEPHRON.CFG",  "close ZEPHRON.CFG", "read DOOR.SYS",
    "close DOOR.SYS",    "write ZEPHRON.ANS", "create ZEPHRON.ANS",
    "close ZEPHRON.ANS", "write ZEPHRON.ANS", "close ZEPHRON.ANS"};

TEST(WholeRun, EveryEndReportsClosesWhatItOpenedAndPutsTheConsoleBack) {
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> node;  // changes to a node whose files are all there
    std::string output;                         // the reports, before any prompt
    std::vector<std::string> file_calls;
  } const cases[] = {
      {"a normal run", [](FakeFileSystem&) {}, "", kWholeRun},
      {"ZEPHRON.CFG missing",
       [](FakeFileSystem& fs) {
         fs = FakeFileSystem();
         fs.Add("DOOR.SYS", Lines(kDropItems));
       },
       ReportLine("File not found", "0020"),
       {"read ZEPHRON.CFG"}},
      {"ZEPHRON.CFG one item short",
       [](FakeFileSystem& fs) { fs.Add("ZEPHRON.CFG", Lines(kConfigItems - 1)); },
       ReportLine("Input past end of file", "0030"),
       {"read ZEPHRON.CFG", "close ZEPHRON.CFG"}},
      {"ZEPHRON.CFG unreadable",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Read, "ZEPHRON.CFG", Condition::HardwareFailure); },
       ReportLine("Device I/O error", "0030"),
       {"read ZEPHRON.CFG", "close ZEPHRON.CFG"}},
      {"ZEPHRON.CFG refuses its close",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Close, "ZEPHRON.CFG", Condition::Other); },
       ReportLine("Path/File access error", "0040"),
       {"read ZEPHRON.CFG", "close ZEPHRON.CFG"}},
      {"DOOR.SYS held by another program",
       [](FakeFileSystem& fs) { fs.FailOn(Op::OpenRead, "DOOR.SYS", Condition::SharingConflict); },
       ReportLine("Permission denied", "0050"),
       {"read ZEPHRON.CFG", "close ZEPHRON.CFG", "read DOOR.SYS"}},
      {"DOOR.SYS one item short",
       [](FakeFileSystem& fs) { fs.Add("DOOR.SYS", Lines(kDropItems - 1)); },
       ReportLine("Input past end of file", "0060"),
       {"read ZEPHRON.CFG", "close ZEPHRON.CFG", "read DOOR.SYS", "close DOOR.SYS"}},
      {"no room for ZEPHRON.ANS in the directory",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Create, "ZEPHRON.ANS", Condition::DirectoryFull); },
       ReportLine("Too many files", "0080"),
       std::vector<std::string>(kWholeRun.begin(), kWholeRun.begin() + 6)},
      {"the disk fills at the first write-out", [](FakeFileSystem& fs) { fs.LimitSpace(100); },
       ReportLine("Disk full", "0090"), kWholeRun},
      {"a write fault at the first write-out",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Write, "ZEPHRON.ANS", Condition::WriteFault); },
       ReportLine("Device fault", "0090"), kWholeRun},
      {"ZEPHRON.ANS refuses its close",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Close, "ZEPHRON.ANS", Condition::LockConflict, 1); },
       ReportLine("Permission denied", "00A0"), kWholeRun},
      // The end's close-all writes out the rest and then the close fails too: two reports.
      {"a failed write-out, then a failed close at the end",
       [](FakeFileSystem& fs) {
         fs.FailOn(Op::Write, "ZEPHRON.ANS", Condition::WriteFault);
         fs.FailOn(Op::Close, "ZEPHRON.ANS", Condition::HardwareFailure, 1);
       },
       ReportLine("Device fault", "0090") + ReportLine("Device I/O error", "00B0"), kWholeRun},
  };
  for (const Case& c : cases) {
    for (const bool at_console : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << (at_console ? ", at a console" : ""));
      FakeFileSystem fs;
      fs.Add("ZEPHRON.CFG", Lines(kConfigItems));
      fs.Add("DOOR.SYS", Lines(kDropItems));
      c.node(fs);
      FakeConsole console;
      console.stdin_is_console = at_console;
      console.stdout_is_console = at_console;

      EXPECT_EQ(testing::ExitCodeOf([&] { RunZephron(console, fs, testing::ThrowExited); }), 0);

      const bool failed = !c.output.empty();
      const std::string prompt = failed && at_console ? kKeyPromptLine + "\r\n" : "";
      EXPECT_EQ(console.output, c.output + prompt);
      EXPECT_EQ(FileCalls(fs), c.file_calls);
      EXPECT_EQ(fs.OpenHandles(), 0u) << "a file left open";
      // The key is awaited with every file closed, and the console goes back last of all.
      std::vector<std::string> acts = {"ignore-break", "clear"};
      if (failed) acts.push_back("out");
      if (failed && at_console) acts.insert(acts.end(), {"wait-key", "out"});
      acts.insert(acts.end(), {"restore-display", "restore-break"});
      EXPECT_EQ(console.acts, acts);
    }
  }
}

// A normal run's screen: the banner and the seven labelled lines, the password masked.
TEST(WholeRun, NormalRunWritesTheScreenOfTheItemsItRead) {
  FakeFileSystem fs;
  fs.Add("ZEPHRON.CFG", "1,Mystic,\"Night Owl BBS\",555,Ray Ortiz,Ray,COM2\r\n");
  fs.Add("DOOR.SYS", Lines(9) + "Alice Ng\r\nAnytown, ST\r\n12\r\n13\r\nSw0rdf1sh\r\n110\r\n");
  FakeConsole console;
  EXPECT_EQ(testing::ExitCodeOf([&] { RunZephron(console, fs, testing::ThrowExited); }), 0);
  std::string expected;
  for (std::string_view record : Banner) expected += std::string(record) + "\r\n";
  expected +=
      "BBS Name: Night Owl BBS\r\nSysOp: Ray Ortiz\r\nUser: Alice Ng\r\nCom Port: COM2\r\n"
      "Calling From: Anytown\r\nPassword: *********\r\nAccess: 110\r\n";
  ASSERT_TRUE(fs.Exists("ZEPHRON.ANS"));
  EXPECT_EQ(fs.Content("ZEPHRON.ANS"), expected);
  EXPECT_EQ(console.output, "");
}

}  // namespace
}  // namespace zephron

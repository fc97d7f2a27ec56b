// The whole run in this process, on the fake console and the fake file system: every way it
// can end, each with its report, the files it reached for (and closed), and the console put
// back. The same run as a program is in tests/e2e.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "support/banner_records.h"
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

// Line 14 of the drop file is the caller's password. Commas and quotation marks before it or
// in it move it into other items than the fifteenth; whichever label an item of it reaches,
// it shows as one asterisk per byte, and every other item as it is.
TEST(WholeRun, NoByteOfThePasswordLineIsShownInClear) {
  // clang-format off
  const std::vector<std::string> drop = {
      "COM2:", "57600", "8", "2", "57600", "Y", "Y", "Y", "Y",  // lines 1 to 9
      "Alice Ng", "Anytown, ST", "555-0111", "555-0112",       // 10 to 13
      "Sw0rdf1sh",                                             // 14: the password
      "110", "2048", "01/02/03", "9999", "60", "GR"};          // 15 to 20
  // clang-format on
  // A value as shown: its text, with "\n" standing for the case's line end, or that many
  // asterisks.
  struct Value {
    std::string text;
    bool masked;
  };
  auto Clear = [](std::string text) { return Value{std::move(text), false}; };
  auto Mask = [](std::string text) { return Value{std::move(text), true}; };
  struct Case {
    const char* what;
    std::map<int, std::string> lines;  // line number to its new text
    Value user, from, password, access;
    std::vector<std::string> secret;  // parts of line 14 that must not be shown
  } const cases[] = {
      // clang-format off
      {"one comma, in line 11: Password masks line 14", {},
       Clear("Alice Ng"), Clear("Anytown"), Mask("Sw0rdf1sh"), Clear("110"), {"Sw0rdf1sh"}},
      {"no comma up to line 14: Password masks line 15", {{11, "Anytown ST"}},
       Clear("Alice Ng"), Clear("Anytown ST"), Mask("110"), Clear("2048"), {"110\r"}},
      {"a name and a town with commas: Access would show line 14",
       {{10, "Webb, Marcus"}, {11, "Ely, NV"}},
       Clear("Webb"), Clear("Marcus"), Mask("555-0112"), Mask("Sw0rdf1sh"), {"Sw0rdf1sh"}},
      {"two commas in line 11: Access would show line 14", {{11, "Springfield, IL, USA"}},
       Clear("Alice Ng"), Clear("Springfield"), Mask("555-0112"), Mask("Sw0rdf1sh"),
       {"Sw0rdf1sh"}},
      {"a comma in the password: Access would show its second part", {{14, "PWA,PWB"}},
       Clear("Alice Ng"), Clear("Anytown"), Mask("PWA"), Mask("PWB"), {"PWA", "PWB"}},
      {"a comma in the password, none before it", {{11, "Anytown ST"}, {14, "PWA,PWB"}},
       Clear("Alice Ng"), Clear("Anytown ST"), Mask("PWB"), Clear("110"), {"PWA", "PWB"}},
      {"a password in quotation marks keeps its comma", {{14, "\"PWA,PWB\""}},
       Clear("Alice Ng"), Clear("Anytown"), Mask("PWA,PWB"), Clear("110"), {"PWA", "PWB"}},
      {"a quotation mark in line 11 closed in line 15: Calling From holds line 14",
       {{11, "\"Anytown, ST"}, {15, "110\""}},
       Clear("Alice Ng"), Mask("Anytown, ST\n555-0111\n555-0112\nSw0rdf1sh\n110"), Mask("60"),
       Clear("GR"), {"Sw0rdf1sh"}},
      {"a quotation mark in the password, closed in line 16",
       {{14, "\"Sw0rdf1sh"}, {16, "2048\""}},
       Clear("Alice Ng"), Clear("Anytown"), Mask("Sw0rdf1sh\n110\n2048"), Clear("01/02/03"),
       {"Sw0rdf1sh"}},
      {"a quotation mark inside the password", {{14, "PW\"A,PW\"B"}},
       Clear("Alice Ng"), Clear("Anytown"), Mask("PW\"A"), Mask("PW\"B"), {"PW\"A", "PW\"B"}},
      {"a password that closes a quotation mark opened in line 13",
       {{13, "\"555-0112"}, {14, "Sw0rd\"f1sh"}},
       Clear("Alice Ng"), Clear("Anytown"), Mask("f1sh"), Clear("110"), {"Sw0rd", "f1sh"}},
      // \x01 is a lone line end of the other kind (LF in a CR LF file, CR in an LF one); a
      // line that ends in \x02 ends in that other kind.
      {"a comma, then a lone line end of the other kind in line 11",
       {{10, "Webb, Marcus"}, {11, "Ely\x01NV"}},
       Clear("Webb"), Clear("Marcus"), Mask("555-0112"), Mask("Sw0rdf1sh"), {"Sw0rdf1sh"}},
      {"the first line ends in the other kind", {{1, "COM2:\x02"}, {10, "Webb, Marcus"}, {11, "Ely, NV"}},
       Clear("Webb"), Clear("Marcus"), Mask("555-0112"), Mask("Sw0rdf1sh"), {"Sw0rdf1sh"}},
      // clang-format on
  };
  for (const Case& c : cases) {
    for (const std::string end : {"\r\n", "\n"}) {
      SCOPED_TRACE(::testing::Message() << c.what << (end == "\n" ? ", LF alone" : ", CR LF"));
      std::vector<std::string> lines = drop;
      for (const auto& [number, text] : c.lines) lines[number - 1] = text;
      const std::string other = end == "\n" ? "\r" : "\n";
      std::string door;
      for (std::string line : lines) {
        for (std::size_t at; (at = line.find('\x01')) != std::string::npos;) {
          line.replace(at, 1, other);
        }
        const bool ends_other = !line.empty() && line.back() == '\x02';
        door += ends_other ? line.substr(0, line.size() - 1) + other : line + end;
      }
      FakeFileSystem fs;
      fs.Add("ZEPHRON.CFG", "1,Mystic,\"Night Owl BBS\",555,Ray Ortiz,Ray,COM2\r\n");
      fs.Add("DOOR.SYS", door);
      FakeConsole console;
      EXPECT_EQ(testing::ExitCodeOf([&] { RunZephron(console, fs, testing::ThrowExited); }), 0);
      EXPECT_EQ(console.output, "");

      auto Shown = [&end](const Value& value) {
        std::string text;
        for (char ch : value.text) text += ch == '\n' ? end : std::string(1, ch);
        return value.masked ? std::string(text.size(), '*') : text;
      };
      std::string banner;
      for (std::string_view record : Banner) banner += std::string(record) + "\r\n";
      const std::string labelled =
          "BBS Name: Night Owl BBS\r\nSysOp: Ray Ortiz\r\nUser: " + Shown(c.user) +
          "\r\nCom Port: COM2\r\nCalling From: " + Shown(c.from) +
          "\r\nPassword: " + std::string(Shown(c.password).size(), '*') +
          "\r\nAccess: " + Shown(c.access) + "\r\n";
      ASSERT_TRUE(fs.Exists("ZEPHRON.ANS"));
      const std::string screen = fs.Content("ZEPHRON.ANS");
      ASSERT_EQ(screen.substr(0, banner.size()), banner);
      EXPECT_EQ(screen.substr(banner.size()), labelled);
      for (const std::string& secret : c.secret) {
        EXPECT_EQ(screen.find(secret), std::string::npos) << secret << " is shown";
      }
    }
  }
}

// A caller's record reaches the screen as text: each byte of a drop-file item that a terminal
// acts on (C0 controls, DEL) shows as '?', so that nothing of his can clear the banner for
// whoever sees the screen, reassign the sysop's keys through ANSI.SYS, or add a line. The
// sysop's own items keep their colour codes.
TEST(WholeRun, ACallersItemShowsNoByteATerminalActsOn) {
  std::string every_control;
  for (int b = 1; b < 0x20; ++b) {
    if (b != '\r' && b != '\n' && b != 26) every_control.push_back(static_cast<char>(b));
  }
  every_control.push_back('\x7f');
  struct Case {
    const char* what;
    std::map<int, std::string> lines;  // drop-file line number to its new text
    std::string user, from, password, access;
  } const cases[] = {
      // clang-format off
      {"an ESC sequence in the name", {{10, "\x1b[2J\x1b[1;1HAlice"}},
       "?[2J?[1;1HAlice", "Anytown", "*********", "110"},
      {"an ANSI.SYS key reassignment in the town", {{11, "\x1b[0;68;\"dir\";13p, ST"}},
       "Alice Ng", "?[0;68;\"dir\";13p", "*********", "110"},
      // The quoted town takes lines 11 and 12 as one item: every later item moves up one line.
      {"a quoted town spanning two lines", {{11, "\"Any"}, {12, "town, ST\""}},
       "Alice Ng", "Any??town, ST", "****", "01/02/03"},
      {"every control a line may hold, and DEL", {{10, every_control}},
       std::string(every_control.size(), '?'), "Anytown", "*********", "110"},
      {"controls in the password: one asterisk each", {{14, "Sw\x1b[0m\x7f"}},
       "Alice Ng", "Anytown", "*******", "110"},
      {"bytes above DEL are code page 437's glyphs", {{10, "\x80\x9b\xb0\xff"}},
       "\x80\x9b\xb0\xff", "Anytown", "*********", "110"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = {
        "COM2:",    "57600",     "8",   "2",        "57600",       "Y",
        "Y",        "Y",         "Y",   "Alice Ng", "Anytown, ST", "555-0111",
        "555-0112", "Sw0rdf1sh", "110", "2048",     "01/02/03",    "9999"};
    for (const auto& [number, text] : c.lines) lines[number - 1] = text;
    std::string door;
    for (const std::string& line : lines) door += line + "\r\n";
    FakeFileSystem fs;
    // The sysop's colour codes in his board's name are his to use.
    fs.Add("ZEPHRON.CFG", "1,Mystic,\x1b[1;31mNight Owl\x1b[0m,555,Ray\tOrtiz,Ray,COM2\r\n");
    fs.Add("DOOR.SYS", door);
    FakeConsole console;
    EXPECT_EQ(testing::ExitCodeOf([&] { RunZephron(console, fs, testing::ThrowExited); }), 0);
    EXPECT_EQ(console.output, "");
    std::string expected;
    for (std::string_view record : Banner) expected += std::string(record) + "\r\n";
    expected += "BBS Name: \x1b[1;31mNight Owl\x1b[0m\r\nSysOp: Ray\tOrtiz\r\nUser: " + c.user +
                "\r\nCom Port: COM2\r\nCalling From: " + c.from + "\r\nPassword: " + c.password +
                "\r\nAccess: " + c.access + "\r\n";
    ASSERT_TRUE(fs.Exists("ZEPHRON.ANS"));
    EXPECT_EQ(fs.Content("ZEPHRON.ANS"), expected);
  }
}

}  // namespace
}  // namespace zephron

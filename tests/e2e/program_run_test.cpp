// The built program, run in fresh node directories: ZEPHRON.ANS and standard output compared
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files/item_reader.h"
#include "platform/posix/posix_child.h"
#include "support/banner_records.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::ChildSetup;
using testing::DetachedSetup;
using testing::kExampleNode;
using testing::ReadFile;
using testing::ReportLine;
using testing::RunDetached;
using testing::Stream;
using testing::TempDir;

// The values one run should put on the screen, one member for each label. The constants below fill
// it by position, so the member order must stay as it is. The password is held in clear here and
// turned into asterisks by ExpectedScreen; access is printed exactly as given, so a case that
// expects a masked access must spell out the asterisks itself.
struct Shown {
  std::string bbs_name, sysop, user, com_port, calling_from, password, access;
};

// ZEPHRON.ANS as it must be: every banner record, then the seven labelled lines.
std::string ExpectedScreen(const Shown& v) {
  std::string out;
  for (std::string_view record : Banner) {
    out += record;
    out += "\r\n";
  }
  // An empty value still yields its line: the label with its trailing space, then CR LF. The
  // password keeps its length when masked, so BLUEMOON7 must appear as nine asterisks.
  const std::pair<const char*, std::string> lines[] = {
      {"BBS Name: ", v.bbs_name},
      {"SysOp: ", v.sysop},
      {"User: ", v.user},
      {"Com Port: ", v.com_port},
      {"Calling From: ", v.calling_from},
      {"Password: ", std::string(v.password.size(), '*')},
      {"Access: ", v.access},
  };
  for (const auto& [label, value] : lines) out += label + value + "\r\n";
  return out;
}

const Shown kExampleShown = {"The Rusty Modem", "Dana Kowalski", "Marcus Webb", "COM1",
                             "Riverside",       "BLUEMOON7",     "50"};

// A small node of our own. Line 11 holds one comma, so item 15 is line 14, the password.
const std::vector<std::string> kConfigLines = {
    "2", "Synchronet", "Night Owl BBS", "555-0100", "Ray Ortiz", "Owl", "COM2"};
// clang-format off
const std::vector<std::string> kDropLines = {
    "COM2:", "57600", "8", "2", "57600", "Y", "Y", "Y", "Y",  // lines 1 to 9
    "Alice Ng",                                              // 10: the caller
    "Anytown, ST",                                           // 11: two items
    "555-0111", "555-0112",                                  // 12 and 13
    "Sw0rdf1sh",                                             // 14: the password
    "110",                                                   // 15: the security level
    "2048",                                                  // 16: the calls so far
    "01/02/03", "9999", "60", "GR"};
// clang-format on
constexpr char kPassword[] = "Sw0rdf1sh";
// The screen that kConfigLines and kDropLines give together. The port comes from the
// configuration's seventh line, which is why it has no colon although the drop file starts with
// "COM2:". The town stops at its comma, because "ST" is already the next item.
const Shown kShown = {"Night Owl BBS", "Ray Ortiz", "Alice Ng", "COM2",
                      "Anytown",       kPassword,   "110"};

// The end is put after the last line too, so text appended to the result starts on a line of its
// own. An empty list gives an empty string.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// Each test gets a fresh fixture and so a fresh directory. It starts empty: a test must call
// CopyExample or WriteNode, or write the two input files itself, before it runs the program.
struct NodeTest : ::testing::Test {
  TempDir node;

  // The copy throws if the target already exists, so this can be called only once in a test and
  // not after WriteNode.
  void CopyExample() {
    for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
      fs::copy_file(kExampleNode / name, node / name);
    }
  }
  void WriteNode() {
    node.Write("ZEPHRON.CFG", Join(kConfigLines, "\r\n"));
    node.Write("DOOR.SYS", Join(kDropLines, "\r\n"));
  }
  // Every call builds a new setup, so streams or limits changed for one run do not carry over to
  // the next.
  ChildSetup Setup() const { return DetachedSetup(node.path()); }
  ChildRun Run() const { return RunDetached(Setup()); }
  std::string Screen() const { return node.Read("ZEPHRON.ANS"); }
};

// A normal run ends with exit code 0 and has written nothing to standard output.
#define EXPECT_QUIET_SUCCESS(run)                         \
  do {                                                    \
    EXPECT_TRUE((run).ExitedWith(0)) << (run).Describe(); \
    EXPECT_EQ((run).out, "");                             \
  } while (0)

TEST_F(NodeTest, ExampleNodeGetsItsScreenWhateverTheStandardStreams) {
  CopyExample();
  // Both inputs are kept as they were before the first run, so that each case can show that the
  // program left them untouched.
  const std::string cfg = node.Read("ZEPHRON.CFG");
  const std::string drop = node.Read("DOOR.SYS");
  node.Write("keys", "some keys\r\n");
  struct Case {
    const char* name;
    Stream in, out;
  } cases[] = {
      {"input from /dev/null, output captured", Stream::Of(Stream::Kind::DevNull),
       Stream::Of(Stream::Kind::Capture)},
      {"input from a file, output to /dev/null", Stream::FileAt(node / "keys"),
       Stream::Of(Stream::Kind::DevNull)},
      {"both closed", Stream::Of(Stream::Kind::Closed), Stream::Of(Stream::Kind::Closed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen of the case before would match the same expectation, so it has to go first. On
    // the first pass there is nothing to remove, which is not an error.
    fs::remove(node / "ZEPHRON.ANS");
    ChildSetup setup = Setup();
    setup.in = c.in;
    setup.out = c.out;
    const ChildRun run = RunDetached(setup);
    EXPECT_QUIET_SUCCESS(run);
    EXPECT_EQ(Screen(), ExpectedScreen(kExampleShown));
    // The comparison above would also pass if the expected text itself held the password, so its
    // absence is checked separately.
    EXPECT_EQ(Screen().find("BLUEMOON7"), std::string::npos);
    EXPECT_EQ(node.Read("ZEPHRON.CFG"), cfg);
    EXPECT_EQ(node.Read("DOOR.SYS"), drop);
  }
}

TEST_F(NodeTest, EachLabelShowsItsItem) {
  struct Case {
    const char* name;
    // Only the lines that differ from kConfigLines and kDropLines are listed. Numbers start at 1,
    // as in the comments on kDropLines.
    std::map<int, std::string> config, drop;  // line number to its new text
    std::string line_end = "\r\n";
    std::string drop_name = "DOOR.SYS";
    // A case that leaves out its last members gets these defaults: CR LF, an upper-case DOOR.SYS
    // and the plain kShown screen.
    Shown shown = kShown;
  };
  Shown no_comma = kShown;
  no_comma.calling_from = "Anytown ST";
  no_comma.password = "110";
  no_comma.access = "2048";
  Shown quoted = kShown;
  quoted.user = "Webb, Marcus";
  Shown empty = kShown;
  empty.bbs_name = "";
  empty.user = "";
  // Two more commas before line 14 move the password to "Access: ", which masks it too.
  Shown moved = kShown;
  moved.user = "Webb";
  moved.calling_from = "Marcus";
  moved.password = "555-0112";
  moved.access = std::string(sizeof kPassword - 1, '*');
  Shown split = kShown;  // "Sw0r,df1sh": both halves masked
  // The comma makes the halves items 15 and 16. ExpectedScreen masks the first as four asterisks;
  // the five for "df1sh" have to be written here.
  split.password = "Sw0r";
  split.access = "*****";
  // A caller's bytes that a terminal acts on show as '?'; the sysop's colour codes stay.
  Shown escapes = kShown;
  escapes.bbs_name = "\x1b[1;31mNight Owl\x1b[0m";
  escapes.user = "?[2J?[HAlice";
  Shown key_reassignment = kShown;
  key_reassignment.calling_from = "?[0;68;\"dir\";13p";
  // The quoted town takes lines 11 and 12 as one item, still one labelled line.
  Shown spanning = kShown;
  spanning.calling_from = "Any??town, ST";
  spanning.password = "2048";
  spanning.access = "01/02/03";
  const Case cases[] = {
      // clang-format off
      {"line 11 with a comma: Password masks line 14, Access shows line 15", {}, {}},
      {"line 11 without a comma: Password masks line 15, Access shows line 16",
       {}, {{11, "Anytown ST"}}, "\r\n", "DOOR.SYS", no_comma},
      {"a quoted name keeps its comma and moves nothing", {}, {{10, "\"Webb, Marcus\""}},
       "\r\n", "DOOR.SYS", quoted},
      {"empty items leave the label alone", {{3, ""}}, {{10, ""}}, "\r\n", "DOOR.SYS", empty},
      {"commas in lines 10 and 11: Access masks line 14", {},
       {{10, "Webb, Marcus"}, {11, "Ely, NV"}}, "\r\n", "DOOR.SYS", moved},
      {"the same, lines ended by LF alone", {},
       {{10, "Webb, Marcus"}, {11, "Ely, NV"}}, "\n", "DOOR.SYS", moved},
      {"a comma in the password: Access masks its second part", {}, {{14, "Sw0r,df1sh"}},
       "\r\n", "DOOR.SYS", split},
      {"lines ended by LF alone read as their CR LF twin", {}, {}, "\n"},
      {"lines ended by CR alone read as their CR LF twin", {}, {}, "\r"},
      {"a drop file named in lower case", {}, {}, "\r\n", "door.sys"},
      {"an ESC sequence in the caller's name, colour codes in the board's",
       {{3, "\x1b[1;31mNight Owl\x1b[0m"}}, {{10, "\x1b[2J\x1b[HAlice"}}, "\r\n", "DOOR.SYS",
       escapes},
      {"an ANSI.SYS key reassignment in the town", {}, {{11, "\x1b[0;68;\"dir\";13p, ST"}},
       "\r\n", "DOOR.SYS", key_reassignment},
      {"a quoted town spanning two lines", {}, {{11, "\"Any"}, {12, "town, ST\""}}, "\r\n",
       "DOOR.SYS", spanning},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case keeps an upper-case DOOR.SYS from lying beside the lower-case one,
    // where the program could pick the wrong file.
    TempDir dir;
    std::vector<std::string> config = kConfigLines, drop = kDropLines;
    // Line numbers start at 1 and vector indexes at 0. A number outside the list would write out
    // of bounds, so a case may only replace lines that exist.
    for (const auto& [line, text] : c.config) config[line - 1] = text;
    for (const auto& [line, text] : c.drop) drop[line - 1] = text;
    dir.Write("ZEPHRON.CFG", Join(config, c.line_end));
    dir.Write(c.drop_name, Join(drop, c.line_end));
    const ChildRun run = RunDetached(DetachedSetup(dir.path()));
    EXPECT_QUIET_SUCCESS(run);
    const std::string screen = dir.Read("ZEPHRON.ANS");
    EXPECT_EQ(screen, ExpectedScreen(c.shown));
    // The halves are searched for as well as the whole, since a password split by a comma could
    // leak one part without the full word ever appearing.
    for (const char* part : {kPassword, "Sw0r", "df1sh"}) {
      EXPECT_EQ(screen.find(part), std::string::npos) << part;
    }
  }
}

TEST_F(NodeTest, OnlyTheItemsNeededAreRead) {
  // Each tail would end the run or change the screen if it were read as items.
  struct Case {
    const char* name;
    // Appended to both files, right after the last item needed: the seventh in the configuration,
    // the sixteenth in the drop file. The string with NULs is given its length, as it would
    // otherwise end at the first one.
    std::string tail;
  } cases[] = {
      {"the rest of a 52-line drop file",
       Join({"12/21/26", "3540",    "59",       "GR",       "24",        "N",
             "ABCD",     "A",       "12/31/27", "42",       "Z",         "18",
             "211",      "0",       "5120",     "04/17/71", "C:\\BBS\\", "C:\\BBS\\GEN\\",
             "Dana",     "Webster", "02:00",    "Y",        "N",         "Y",
             "7",        "0",       "12/20/26", "21:14",    "20:47",     "999",
             "3",        "1840"},
            "\r\n")},
      {"an unbalanced quotation mark", "\"never closed, 1, 2\r\n3\r\n"},
      {"the end-of-data mark and NULs", std::string("\x1a\0\0,,\x1a\r\n", 8)},
      {"a line longer than all string space", std::string(kStringSpace + 100, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node.Write("ZEPHRON.CFG", Join(kConfigLines, "\r\n") + c.tail);
    // Line 11 holds a comma: the sixteen items end with line 15.
    node.Write("DOOR.SYS",
               Join(std::vector<std::string>(kDropLines.begin(), kDropLines.begin() + 15), "\r\n") +
                   c.tail);
    const ChildRun run = Run();
    EXPECT_QUIET_SUCCESS(run);
    EXPECT_EQ(Screen(), ExpectedScreen(kShown));
  }
}

TEST_F(NodeTest, TheScreenIsRewrittenOnEveryRun) {
  WriteNode();
  // The old file is three times as long as the new screen, so a program that overwrote it without
  // truncating would leave a tail of X behind.
  node.Write("ZEPHRON.ANS", std::string(3 * ExpectedScreen(kShown).size(), 'X'));
  const ChildRun first = Run();
  EXPECT_QUIET_SUCCESS(first);
  const std::string screen = Screen();
  EXPECT_EQ(screen, ExpectedScreen(kShown));

  // Running again over a finished screen shows that the program replaces it rather than appending
  // to it.
  const ChildRun second = Run();
  EXPECT_QUIET_SUCCESS(second);
  EXPECT_EQ(Screen(), screen);
}

// The program finds its files in any letter case, so the trace is searched without it.
std::string LowerCase(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Each file of the node directory is closed as often as it was opened.
void ExpectEveryOpenClosed(const std::string& trace, const fs::path& dir) {
  // The count is kept by path and not by descriptor number, because numbers are reused after a
  // close. A failed open returns -1, which the first pattern does not match, so it needs no close.
  std::map<std::string, int> balance;
  const std::regex opened(R"(openat\(.*\) = \d+<([^>]+)>)");
  const std::regex closed(R"(close\(\d+<([^>]+)>\))");
  std::smatch m;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, opened)) ++balance[m[1]];
    if (std::regex_search(line, m, closed)) --balance[m[1]];
  }
  for (const auto& [path, open] : balance) {
    // Files from elsewhere, such as shared libraries, are left out of the check. So is the node
    // directory itself, whose parent is one level up.
    if (fs::path(path).parent_path() == dir) {
      EXPECT_EQ(open, 0) << path << " left open";
    }
  }
}

TEST_F(NodeTest, AFailureBeforeTheScreenLeavesAnEarlierOneAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> config, drop;  // empty: the file is missing
    std::string report;
    // Names that must not turn up anywhere in the trace. They follow the program's order of work:
    // configuration, drop file, screen. A failure at one step means the later files are not
    // touched.
    std::vector<std::string> never_opened;
  } cases[] = {
      // clang-format off
      {"ZEPHRON.CFG missing", {}, kDropLines,
       ReportLine("File not found", "0020"), {"DOOR.SYS", "ZEPHRON.ANS"}},
      {"six configuration items",
       std::vector<std::string>(kConfigLines.begin(), kConfigLines.begin() + 6), kDropLines,
       ReportLine("Input past end of file", "0030"), {"DOOR.SYS", "ZEPHRON.ANS"}},
      {"DOOR.SYS missing", kConfigLines, {},
       ReportLine("File not found", "0050"), {"ZEPHRON.ANS"}},
      {"fifteen drop-file items", kConfigLines,
       std::vector<std::string>(kDropLines.begin(), kDropLines.begin() + 14),
       ReportLine("Input past end of file", "0060"), {"ZEPHRON.ANS"}},
      // clang-format on
  };
  const std::string earlier = "an earlier screen\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.config.empty()) dir.Write("ZEPHRON.CFG", Join(c.config, "\r\n"));
    if (!c.drop.empty()) dir.Write("DOOR.SYS", Join(c.drop, "\r\n"));
    const ChildSetup setup = DetachedSetup(dir.path());

    // Each case runs twice, first with no screen present, to show that none is created, then with
    // an earlier one, to show that it survives byte for byte. A failure still ends with exit code
    // 0; only the report on standard output tells it apart.
    const ChildRun without = RunDetached(setup);
    EXPECT_TRUE(without.ExitedWith(0)) << without.Describe();
    EXPECT_EQ(without.out, c.report);
    EXPECT_FALSE(fs::exists(dir / "ZEPHRON.ANS"));

    dir.Write("ZEPHRON.ANS", earlier);
    const ChildRun with = RunDetached(setup);
    EXPECT_TRUE(with.ExitedWith(0)) << with.Describe();
    EXPECT_EQ(with.out, c.report);
    EXPECT_EQ(dir.Read("ZEPHRON.ANS"), earlier);
  }

  // Checked only after the untraced loop, because the skip leaves the test at once. Where strace
  // cannot be used, the reports and the screen have still been tested.
  if (auto reason = testing::StraceUnavailable()) {
    GTEST_SKIP() << "the files reached for are not traced: " << *reason;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", traced");
    TempDir dir;
    if (!c.config.empty()) dir.Write("ZEPHRON.CFG", Join(c.config, "\r\n"));
    if (!c.drop.empty()) dir.Write("DOOR.SYS", Join(c.drop, "\r\n"));
    dir.Write("ZEPHRON.ANS", earlier);
    // The trace goes to the fixture's directory, not the one being traced, so the program never
    // finds an extra file in its node.
    const fs::path trace_file = node / "trace";
    ChildSetup setup = DetachedSetup(dir.path());
    // The -y option prints the path behind each descriptor, which ExpectEveryOpenClosed relies on.
    // The file class also covers calls that only look a name up, so a mere probe for a forbidden
    // file is caught, and the descriptor class brings in the closes.
    setup.prefix = {"strace", "-f", "-y", "-o", trace_file.string(), "-e", "trace=%file,%desc"};
    // LeakSanitizer cannot run under a tracer.
    setup.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const ChildRun run = RunDetached(setup);
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    const std::string trace = ReadFile(trace_file);
    // The trace did record the program's file calls.
    ASSERT_NE(trace.find("\"ZEPHRON.CFG\""), std::string::npos) << trace;
    for (const std::string& name : c.never_opened) {
      EXPECT_EQ(LowerCase(trace).find(LowerCase(name)), std::string::npos)
          << name << " was reached for:\n"
          << trace;
    }
    ExpectEveryOpenClosed(trace, dir.path());
  }
}

// The file-size limit makes a write-out fail as a full disk would. Every write-out before
// the failing one stays in the file; nothing of the file's earlier content does.
TEST_F(NodeTest, AFullDiskKeepsWhatWasWrittenOutBefore) {
  WriteNode();
  const std::string expected = ExpectedScreen(kShown);
  // Subtracting one leaves the last block to the close even when the size is an exact multiple of
  // 512. For a screen of 1300 bytes this gives 2, and the three limits below become 512, 612 and
  // 1024.
  const std::size_t blocks = (expected.size() - 1) / 512;  // full write-outs before the close
  // With fewer than two blocks the first limit would be zero or wrap around, and no complete
  // write-out would come before the failing one.
  ASSERT_GE(blocks, 2u) << "the screen is too short for a write-out to fail mid-way";
  struct Case {
    const char* name;
    std::size_t limit;
    std::string report;
  } cases[] = {
      {"a write-out that finds no room at all", 512 * (blocks - 1),
       ReportLine("Disk full", "0090")},
      {"a write-out that finds room for part of its block", 512 * (blocks - 1) + 100,
       ReportLine("Disk full", "0090")},
      {"the last write-out, at the close", 512 * blocks, ReportLine("Disk full", "00A0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node.Write("ZEPHRON.ANS", std::string(2 * expected.size(), 'X'));
    ChildSetup setup = Setup();
    setup.file_size_limit = c.limit;
    const ChildRun run = RunDetached(setup);
    ASSERT_TRUE(run.problem.empty()) << run.problem;
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    // The file ends exactly at the limit. In the second case that includes the 100 bytes of the
    // failing block that still found room.
    EXPECT_EQ(Screen(), expected.substr(0, c.limit));
  }
}

}  // namespace
}  // namespace zephron

// The rules for names, on every system: the checks, the completion in both path styles, the
// device form and the choice among names that differ in letter case.
#include "files/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_file_system.h"

namespace zephron {
namespace {

using testing::FakeFileSystem;

// One completion for both systems, given the path style: what each name completes to under
// each style, or nullopt for 64 "Bad file name".
TEST(FileNames, CompletionInBothPathStyles) {
  struct Case {
    const PathStyle* style;
    const char* current;
    const char* name;
    std::optional<std::string> completed;
  } const cases[] = {
      {&kPosixPaths, "/bbs/node1", "door.sys", "/BBS/NODE1/DOOR.SYS"},
      {&kPosixPaths, "/bbs/node1", ".//sub/./door.sys", "/BBS/NODE1/SUB/DOOR.SYS"},
      {&kPosixPaths, "/bbs/node1", "../node2/door.sys", "/BBS/NODE1/../NODE2/DOOR.SYS"},
      {&kPosixPaths, "/bbs/node1", "/etc/door.sys", "/ETC/DOOR.SYS"},
      {&kPosixPaths, "/", "door.sys", "/DOOR.SYS"},
      // No drives and no backslash separator on POSIX: both are bytes of a name.
      {&kPosixPaths, "/bbs/node1", "c:door.sys", "/BBS/NODE1/C:DOOR.SYS"},
      {&kPosixPaths, "/bbs/node1", "a.b\\c", "/BBS/NODE1/A.B\\C"},
      {&kPosixPaths, "/bbs/node1", "a.b\\c.d", std::nullopt},
      {&kPosixPaths, "/bbs/node1", "dir*\\x", std::nullopt},
      {&kWindowsPaths, "C:\\BBS\\Node1", "zephron.ans", "C:\\BBS\\NODE1\\ZEPHRON.ANS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "sub/./x.sys", "C:\\BBS\\NODE1\\SUB\\X.SYS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "\\doors\\x.sys", "C:\\DOORS\\X.SYS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "/doors//x.sys", "C:\\DOORS\\X.SYS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "c:x.sys", "C:\\BBS\\NODE1\\X.SYS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "d:x.sys", "D:\\X.SYS"},
      {&kWindowsPaths, "C:\\BBS\\Node1", "d:\\a\\.\\b", "D:\\A\\B"},
      {&kWindowsPaths, "C:\\", "door.sys", "C:\\DOOR.SYS"},
      {&kWindowsPaths, "\\\\srv\\share\\node", "door.sys", "\\\\SRV\\SHARE\\NODE\\DOOR.SYS"},
      {&kWindowsPaths, "\\\\srv\\share\\node", "\\door.sys", "\\\\SRV\\SHARE\\DOOR.SYS"},
      {&kWindowsPaths, "C:\\BBS", "\\\\srv\\share\\x", "\\\\SRV\\SHARE\\X"},
      {&kWindowsPaths, "C:\\BBS", "a.b\\c.d", "C:\\BBS\\A.B\\C.D"},
      {&kWindowsPaths, "C:\\BBS", "dir*\\x", "C:\\BBS\\DIR*\\X"},
      {&kWindowsPaths, "C:\\BBS", "a.b.c\\x", std::nullopt},
      {&kWindowsPaths, "C:\\BBS", "c:*.sys", std::nullopt},
      {&kWindowsPaths, "C:\\BBS", "sub/door.sy?", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << " + " << c.name);
    FakeFileSystem fs;
    fs.SetCurrentDirectory(c.current);
    CurrentDirectory current(fs);
    const bool valid = FindNameFault(c.name, *c.style) == NameFault::None;
    EXPECT_EQ(valid, c.completed.has_value());
    if (valid) {
      EXPECT_EQ(CompleteName(c.name, *c.style, current), *c.completed);
    }
  }
}

TEST(FileNames, SyntaxChecksOnlyWhatTheCallerGives) {
  const std::string name129 = std::string(125, 'N') + ".TXT";
  struct Case {
    std::string name;
    bool valid;
  } const cases[] = {
      {name129, true},
      {name129 + "X", false},
      {"A.TXT", true},
      {"../NODE/./A.TXT", true},
      {"A.B.TXT", false},
      {"DIR.X/A.TXT", true},
      {"DIR.X.Y/A.TXT", false},
      {"A\tB", false},
      {std::string("A\x1f"), false},
      {"A\x7f\xe4", true},  // DEL and bytes above 127 are bytes of a name
      {"A\"B", false},
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A<B", false},
      {"A=B", false},
      {"A>B", false},
      {"A[B", false},
      {"A]B", false},
      {"A|B", false},
      {"A*B", true},  // a wildcard is the last component's business, not the syntax's
  };
  for (const Case& c : cases) {
    for (const PathStyle* style : {&kPosixPaths, &kWindowsPaths}) {
      EXPECT_EQ(FindNameFault(c.name, *style) != NameFault::Syntax, c.valid) << c.name;
    }
  }
}

TEST(FileNames, DeviceFormIsADeviceWordAndAColonFifth) {
  struct Case {
    const char* name;
    bool device;
  } const cases[] = {
      {"LPT1:", true}, {"lpt1:", true},   {"Kybd:", true},         {"SCRN:", true},
      {"CONS:", true}, {"COM1:", true},   {"com2:anything", true}, {"LPT3:", true},
      {"PIPE:", true}, {"LPT4:", false},  {"COM3:", false},        {"LPT1", false},
      {"CON:", false}, {"XLPT1:", false}, {"NUL:", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasDeviceForm(c.name), c.device) << c.name;
}

// Of the names that differ in letter case alone, the first in byte order; the name itself
// and names that differ in more than letter case are none.
TEST(FileNames, OtherSpellingIsTheFirstInByteOrder) {
  struct Case {
    std::vector<std::string> listed;
    std::optional<std::string> found;
  } const cases[] = {
      {{}, std::nullopt},
      {{"DOOR.SYS"}, std::nullopt},
      {{"DOOR.SY", "DOOR.SYSX", "DOR.SYS", "D0OR.SYS"}, std::nullopt},
      {{"door.sys"}, "door.sys"},
      {{"door.sys", "DOOR.SYS", "Door.Sys", "DOOR.sys"}, "DOOR.sys"},
      {{"dOOR.SYS", "Door.sys"}, "Door.sys"},
  };
  for (const Case& c : cases) {
    const std::string name = "DOOR.SYS";
    OtherSpelling other(name);
    for (const std::string& entry : c.listed) other.Visit(entry);
    EXPECT_EQ(other.Found(), c.found) << ::testing::PrintToString(c.listed);
  }
}

}  // namespace
}  // namespace zephron

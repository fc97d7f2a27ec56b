#include "app/status_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "files/file_table.h"
#include "files/line_writer.h"
#include "support/banner_records.h"
#include "support/fake_file_system.h"

namespace zephron {
namespace {

using testing::FakeFileSystem;
using testing::Op;

// Every banner record as one line.
std::string BannerLines() {
  std::string out;
  for (std::string_view record : Banner) {
    out += record;
    out += "\r\n";
  }
  return out;
}

// The file WriteStatusScreen leaves, written as the run writes it: file 3, then closed.
struct ScreenFixture : ::testing::Test {
  FakeFileSystem fs;
  FileTable files{fs};

  std::string Write(const StatusValues& values) {
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    LineWriter writer(files);
    WriteStatusScreen(writer, 3, values);
    files.CloseFiles({3});
    return fs.Content("ZEPHRON.ANS");
  }
};

TEST_F(ScreenFixture, AllValuesEmptyLeaveTheSevenLabelsInSeventyNineBytes) {
  const std::string screen = Write(StatusValues{});
  const std::string banner = BannerLines();
  ASSERT_EQ(screen.substr(0, banner.size()), banner);
  const std::string labelled = screen.substr(banner.size());
  EXPECT_EQ(labelled,
            "BBS Name: \r\nSysOp: \r\nUser: \r\nCom Port: \r\nCalling From: \r\n"
            "Password: \r\nAccess: \r\n");
  EXPECT_EQ(labelled.size(), 79u);
}

TEST_F(ScreenFixture, ValuesFollowTheirLabelsByteForByte) {
  // The values are views: the bytes they show must outlive the table.
  const std::string hundred(100, 'W');
  const std::string with_nul("\x1b[31mRed\0Board", 14);
  struct Case {
    const char* name;
    StatusValues values;
    std::string labelled;
  } cases[] = {
      // The run masks the password before it comes here: its value is written as given.
      {"every value in its place",
       {"Night Owl BBS", "Ray Ortiz", "Alice Ng", "COM2", "Anytown", "******", "110"},
       "BBS Name: Night Owl BBS\r\nSysOp: Ray Ortiz\r\nUser: Alice Ng\r\nCom Port: COM2\r\n"
       "Calling From: Anytown\r\nPassword: ******\r\nAccess: 110\r\n"},
      // Neither the screen nor the line writer truncates or wraps a line.
      {"a value of 100 characters on one line",
       {"", "", hundred, "", "", "", ""},
       "BBS Name: \r\nSysOp: \r\nUser: " + hundred +
           "\r\nCom Port: \r\nCalling From: \r\nPassword: \r\nAccess: \r\n"},
      // Values pass as the reader delivered them: no colour, no quoting, no translation.
      {"control bytes and quotes pass unchanged",
       {with_nul, "\"Q\"", "tab\there", "a\rb", "x\ny", "", "\x1a"},
       std::string("BBS Name: \x1b[31mRed\0Board\r\n", 26) +
           "SysOp: \"Q\"\r\nUser: tab\there\r\nCom Port: a\rb\r\nCalling From: x\ny\r\n"
           "Password: \r\nAccess: \x1a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(c.values), BannerLines() + c.labelled);
  }
}

// The screen reaches the file system in blocks, not per record or per line.
TEST_F(ScreenFixture, ReachesTheFileInBlocksOf512) {
  const std::string screen = Write({"Board", "Op", "User", "COM1", "Town", "pw", "50"});
  const auto writes = fs.LogOf(Op::Write);
  ASSERT_FALSE(writes.empty());
  std::size_t total = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (i + 1 < writes.size()) {
      EXPECT_EQ(writes[i].size, kBlockSize) << "write " << i;
    }
    total += writes[i].size;
  }
  EXPECT_EQ(total, screen.size());
  EXPECT_EQ(writes.size(), (screen.size() + kBlockSize - 1) / kBlockSize);
  EXPECT_EQ(fs.LogOf(Op::Truncate).size(), 1u);
}

}  // namespace
}  // namespace zephron

/*
 * Drives LineWriter over a FileTable that stands on a fake file system, then checks the stored
 * bytes and the logged calls. A file is opened under a number, BeginWrite selects that number,
 * WriteText appends pieces, and WriteLine appends the last piece and CR LF. Bytes collect in the
 * file's buffer and go out when a further byte needs the room or the file is closed, so the tests
 * watch when writes happen as well as what they hold. Devices follow the same path with a one-byte
 * buffer and their own rules for byte 26 and for errors.
 */
#include "files/line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::Call;
using testing::FakeFileSystem;
using testing::Op;

constexpr char kName[] = "OUT.ANS";
constexpr char kDevice[] = "PRINTER";
constexpr int kNumber = 3;

// Members are constructed in declaration order and destroyed in reverse. The table is built from
// fs and the writer from the table, so this order must stay.
struct WriterFixture : ::testing::Test {
  FakeFileSystem fs;
  FileTable files{fs};
  LineWriter writer{files};

  void OpenOutput(const std::string& name = kName) {
    files.OpenFile(name, kNumber, kDefaultRecordLength, FileMode::Output);
  }
  // Counts writes that reached the file system, not calls on the writer; 0 means that the bytes
  // are still buffered.
  std::size_t Writes() const { return fs.LogOf(Op::Write).size(); }
};

// Each request is its pieces: all but the last through WriteText, the last through WriteLine.
using Request = std::vector<std::string>;

TEST(LineWriterLines, BytesReachTheFileExactlyAsGiven) {
  std::string every_byte;
  // The counter is an int because an 8-bit type cannot hold 256, and the loop would never end.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string controls("A\x1b[1;33mB\tC\0D\rE\nF", 16);
  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::string file;
  } const cases[] = {
      {"label and empty value", {{"SysOp: ", ""}}, "SysOp: \r\n"},
      {"empty line", {{""}}, "\r\n"},
      {"control bytes untouched", {{controls}}, controls + "\r\n"},
      {"every byte value, 26 included", {{every_byte}}, every_byte + "\r\n"},
      {"300 bytes on one line", {{std::string(300, 'w')}}, std::string(300, 'w') + "\r\n"},
      {"pieces run together", {{"ab", "", "cd", "ef"}}, "abcdef\r\n"},
      {"requests follow each other", {{"Name: ", "Dana"}, {""}, {"x"}}, "Name: Dana\r\n\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own trio, so the log and the file start empty and the single expected
    // write belongs to this case alone.
    FakeFileSystem fs;
    FileTable files(fs);
    LineWriter writer(files);
    files.OpenFile(kName, kNumber, kDefaultRecordLength, FileMode::Output);
    for (const Request& request : c.requests) {
      writer.BeginWrite(kNumber);
      // For {"Name: ", "Dana"} this sends "Name: " and leaves "Dana" to WriteLine; a request of
      // one piece skips the loop. A request needs at least one piece, since back() on an empty
      // vector is undefined.
      for (std::size_t i = 0; i + 1 < request.size(); ++i) writer.WriteText(request[i]);
      writer.WriteLine(request.back());
    }
    EXPECT_TRUE(fs.LogOf(Op::Write).empty()) << "written before the close";
    files.CloseFiles({kNumber});
    EXPECT_EQ(fs.Content(kName), c.file);
    // Less than a block: one write at the close, not one per piece or line.
    EXPECT_EQ(fs.LogOf(Op::Write), (std::vector<Call>{{Op::Write, kName, c.file.size()}}));
  }
}

TEST_F(WriterFixture, WriteOutComesWhenTheByteAfterAFullBlockArrives) {
  OpenOutput();
  writer.BeginWrite(kNumber);
  // 998 bytes of text and the line end: 1,000 bytes, one at a time.
  std::string expected;
  // Byte 512 fills the block and writes nothing; byte 513 pushes the full block out. The count
  // then stays at 1, because the remaining bytes and the line end fit the second block.
  for (std::size_t n = 1; n <= 998; ++n) {
    expected.push_back(static_cast<char>('a' + n % 26));
    // The substring from n - 1 is just the byte added above, so each call appends a single byte.
    writer.WriteText(expected.substr(n - 1));
    ASSERT_EQ(Writes(), n > kBlockSize ? 1u : 0u) << "after byte " << n;
  }
  writer.WriteLine("");
  expected += "\r\n";
  EXPECT_EQ(Writes(), 1u);
  files.CloseFiles({kNumber});
  // The whole log is compared, so order counts: the first open finds no file, the file is created
  // and closed, then opened again. The cut to zero waits until just before the first write. The
  // 1,000 bytes leave as 512 and 488.
  EXPECT_EQ(fs.Log(), (std::vector<Call>{{Op::OpenWrite, kName},
                                         {Op::Create, kName},
                                         {Op::Close, kName},
                                         {Op::OpenWrite, kName},
                                         {Op::Truncate, kName},
                                         {Op::Write, kName, 512},
                                         {Op::Write, kName, 488},
                                         {Op::Close, kName}}));
  EXPECT_EQ(fs.Content(kName), expected);
}

// A piece of several blocks goes out block by block, the last full one held like any other.
TEST_F(WriterFixture, LongPieceGoesOutInBlocks) {
  OpenOutput();
  writer.BeginWrite(kNumber);
  // Of these 1,536 bytes two blocks go out and the third stays buffered. The "q" below pushes it
  // out, leaving "q\r\n", 3 bytes, for the close.
  writer.WriteText(std::string(3 * kBlockSize, 'p'));
  EXPECT_EQ(Writes(), 2u);
  writer.WriteLine("q");
  EXPECT_EQ(Writes(), 3u);
  files.CloseFiles({kNumber});
  EXPECT_EQ(fs.Content(kName), std::string(3 * kBlockSize, 'p') + "q\r\n");
  EXPECT_EQ(fs.LogOf(Op::Write), (std::vector<Call>{{Op::Write, kName, kBlockSize},
                                                    {Op::Write, kName, kBlockSize},
                                                    {Op::Write, kName, kBlockSize},
                                                    {Op::Write, kName, 3}}));
}

TEST_F(WriterFixture, EndingARequestOnAFullBlockWritesNothing) {
  OpenOutput();
  writer.BeginWrite(kNumber);
  // 510 bytes and the line end make exactly 512. Neither the full block nor the next BeginWrite
  // causes a write; only the "y" does.
  writer.WriteLine(std::string(kBlockSize - 2, 'x'));
  EXPECT_EQ(Writes(), 0u);
  writer.BeginWrite(kNumber);
  writer.WriteText("y");
  EXPECT_EQ(Writes(), 1u);
}

// The line end with no room, one byte or two left in the block: its bytes stay in order and
// in the buffer, and what follows goes after them, whether it fits the block or not.
TEST(LineWriterBlocks, LineEndAtTheBlocksEnd) {
  // With room 0 the CR already starts a new block; with 1 the CR is byte 512 and the LF starts the
  // next; with 2 the line end fits exactly; with 3 a byte stays free for the next request.
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    for (const std::size_t next : {std::size_t{1}, 2 * kBlockSize}) {
      SCOPED_TRACE(::testing::Message() << room << " bytes of room, then " << next);
      FakeFileSystem fs;
      FileTable files(fs);
      LineWriter writer(files);
      files.OpenFile(kName, kNumber, kDefaultRecordLength, FileMode::Output);
      const std::string first(kBlockSize - room, 'a');
      const std::string second(next, 'b');
      writer.BeginWrite(kNumber);
      writer.WriteLine(first);
      writer.BeginWrite(kNumber);
      writer.WriteLine(second);
      files.CloseFiles({kNumber});
      EXPECT_EQ(fs.Content(kName), first + "\r\n" + second + "\r\n");
      const std::vector<Call> writes = fs.LogOf(Op::Write);
      // Without this check an empty log would pass, as the loop below would have nothing to
      // compare.
      ASSERT_FALSE(writes.empty());
      for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i].size, kBlockSize);
    }
  }
}

TEST_F(WriterFixture, FailedWriteOutSurfacesInTheAppendThatNeedsIt) {
  fs.LimitSpace(100);
  OpenOutput();
  writer.BeginWrite(kNumber);
  // A full block fits the buffer, so the lack of space goes unnoticed here. The "y" forces the
  // write-out, of which 100 bytes are stored before the error.
  writer.WriteText(std::string(kBlockSize, 'x'));
  EXPECT_FAILS_WITH(writer.WriteText("y"), ErrorCode::DiskFull);
  EXPECT_EQ(fs.Content(kName), std::string(100, 'x'));
}

TEST_F(WriterFixture, BeginWriteRefusesFilesItCannotWrite) {
  fs.Add("IN.TXT", "data");
  files.OpenFile("IN.TXT", 1, kDefaultRecordLength, FileMode::Input);
  EXPECT_FAILS_WITH(writer.BeginWrite(1), ErrorCode::BadFileMode);
  // Number 2 could be used but has no open file; 0, 256 and -1 are numbers that no file can be
  // opened under.
  for (int number : {2, 0, 256, -1}) {
    SCOPED_TRACE(number);
    EXPECT_FAILS_WITH(writer.BeginWrite(number), ErrorCode::BadFileNameOrNumber);
  }
  EXPECT_EQ(fs.Content("IN.TXT"), "data");
}

// A device holds one byte: each byte goes out when the next arrives, the last at the line end.
TEST_F(WriterFixture, DeviceGetsBytesOneAtATime) {
  fs.AddDevice(kDevice);
  OpenOutput(kDevice);
  writer.BeginWrite(kNumber);
  writer.WriteText("ab");
  EXPECT_EQ(fs.Content(kDevice), "a");
  // Byte 26 is dropped before it reaches the buffer, so it does not even push out the waiting "b".
  writer.WriteText("\x1a");
  EXPECT_EQ(fs.Content(kDevice), "a");
  writer.WriteLine("c\x1a");
  EXPECT_EQ(fs.Content(kDevice), "abc\r\n");
  const std::vector<Call> writes = fs.LogOf(Op::Write);
  // The writes are a, b, c, CR and LF; neither byte 26 adds one.
  EXPECT_EQ(writes.size(), 5u);
  for (const Call& call : writes) EXPECT_EQ(call.size, 1u);
  EXPECT_TRUE(fs.LogOf(Op::Truncate).empty());
  files.CloseFiles({kNumber});
  EXPECT_EQ(fs.Content(kDevice), "abc\r\n");
}

TEST_F(WriterFixture, RefusedOrShortDeviceWriteIsDeviceError) {
  fs.AddDevice(kDevice);
  fs.FailOn(Op::Write, kDevice, Condition::Other, 1);
  OpenOutput(kDevice);
  writer.BeginWrite(kNumber);
  // The "b" pushes out "a", which succeeds; the "c" pushes out "b", which is refused.
  EXPECT_FAILS_WITH(writer.WriteText("abc"), ErrorCode::DeviceIoError);
  EXPECT_EQ(fs.Content(kDevice), "a");

  fs.LimitSpace(0);
  // The failed append leaves the number open, so a new request on it is accepted.
  writer.BeginWrite(kNumber);
  EXPECT_FAILS_WITH(writer.WriteLine("d"), ErrorCode::DeviceIoError);
}

}  // namespace
}  // namespace zephron

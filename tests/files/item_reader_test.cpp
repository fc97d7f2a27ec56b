#include "files/item_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::Call;
using testing::FailureOf;
using testing::FakeFileSystem;
using testing::Op;

using Items = std::vector<std::string>;

constexpr char kName[] = "IN.TXT";

// Every item of `reader`'s request up to its first failure, and that failure.
struct Outcome {
  Items items;
  std::optional<ErrorCode> failure;
};

Outcome ReadUntilFailure(ItemReader& reader, std::size_t at_most = 10'000) {
  Outcome out;
  for (std::size_t i = 0; i < at_most; ++i) {
    std::string slot;
    out.failure = FailureOf([&] { reader.ReadStringItem(slot); });
    if (out.failure) break;
    out.items.push_back(slot);
  }
  return out;
}

struct ReaderFixture : ::testing::Test {
  FakeFileSystem fs;
  FileTable files{fs};
  ItemReader reader{files};

  void Open(const std::string& content, int number = 1) {
    fs.Add(kName, content);
    files.OpenFile(kName, number, kDefaultRecordLength, FileMode::Input);
    reader.BeginRead(number);
  }
  std::string Next() {
    std::string slot;
    reader.ReadStringItem(slot);
    return slot;
  }
  std::size_t Reads() const { return fs.LogOf(Op::Read).size(); }
};

// The whole input of each row is the file, so every row ends in 62 once its values are taken.
struct ItemCase {
  const char* name;
  std::string content;
  Items values;
};

std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

// One file, open under 1 and selected for reading: a fresh one for each case of a table.
struct OneFileReader {
  FakeFileSystem fs;
  FileTable files{fs};
  ItemReader reader{files};

  explicit OneFileReader(const std::string& content, bool device = false) {
    if (device) {
      fs.AddDevice(kName, content);
    } else {
      fs.Add(kName, content);
    }
    files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
    reader.BeginRead(1);
  }
};

void ExpectItemsThenEnd(const ItemCase& c) {
  SCOPED_TRACE(c.name);
  OneFileReader one(c.content);
  ItemReader& reader = one.reader;
  for (const std::string& expected : c.values) {
    std::string slot = "old content";
    ASSERT_EQ(FailureOf([&] { reader.ReadStringItem(slot); }), std::nullopt);
    EXPECT_EQ(slot, expected);
  }
  std::string slot = "untouched";
  EXPECT_FAILS_WITH(reader.ReadStringItem(slot), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(slot, "untouched");
}

TEST(ItemReaderItems, EdgeCaseTable) {
  const ItemCase cases[] = {
      {"comma then blank", "Anytown, ST\r\n", {"Anytown", "ST"}},
      {"quoted comma", "\"Smith, John\"\r\n", {"Smith, John"}},
      {"empty line", "\r\n", {""}},
      {"blank line", "   \r\n", {""}},
      {"empty middle item", "a,,b\r\n", {"a", "", "b"}},
      {"comma before line end", "abc,\r\n", {"abc", ""}},
      {"trailing blanks", "abc   \r\n", {"abc"}},
      {"tabs", "\tabc\t\r\n", {"abc\t"}},
      {"blanks inside quotes", "  \"  x  \"  \r\n", {"  x  "}},
      {"blanks after closing quote", "\"abc\"   , def\r\n", {"abc", "def"}},
      {"text after closing quote", "\"abc\"def,ghi\r\n", {"abc", "def", "ghi"}},
      {"line end inside quotes", "\"ab\r\ncd\"\r\n", {"ab\r\ncd"}},
      {"tab before quote", "\t\"a,b\"\r\n", {"a", "b\""}},
      {"tab before quote, line ends", "\t\"a\r\n\nb\tc\"d\re", {"a", "", "b\tc\"d", "e"}},
      {"quote inside unquoted", "ab\"cd\r\n", {"ab\"cd"}},
      {"LF line ends", "one\ntwo\nthree,four\n", {"one", "two", "three", "four"}},
      {"LF CR line end", "ab\n\rcd\r\n", {"ab", "cd"}},
      {"CR line ends", "a\rb\r", {"a", "b"}},
      {"NUL dropped", Bytes("a\0b\r\n", 5), {"ab"}},
      {"no final line end", "x,y", {"x", "y"}},
      {"end-of-data mark", "abc\032def\r\n", {"abc"}},
      {"unclosed quote", "\"abc", {"abc"}},
      {"CR LF at end", "abc\r\n", {"abc"}},
      {"lone LF is an empty item", "abc\r\n\n", {"abc", ""}},
      {"blanks at end", "abc\r\n   ", {"abc"}},
      {"empty file", "", {}},
      {"300 letters", std::string(300, 'q') + "\r\n", {std::string(300, 'q')}},
      // Beyond the table: the LF rule inside and after quotation marks, and other bytes.
      {"LF inside quotes", "\"a\nb\"\n", {"a\nb"}},
      {"LF after closing quote", "\"abc\"  \n\rdef", {"abc", "def"}},
      {"LF CR LF", "ab\n\r\ncd", {"ab", "", "cd"}},
      {"NUL inside quotes", Bytes("\"a\0b\"", 5), {"ab"}},
      {"mark inside quotes", "\"ab\032cd\"", {"ab"}},
      {"mark as first byte", "  \032abc", {}},
      {"upper bytes untouched", "\xb3\xdb\xff\x01,\x1b[0m\r\n", {"\xb3\xdb\xff\x01", "\x1b[0m"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"inner runs of blanks kept", "The  Rusty   Modem  \r\n", {"The  Rusty   Modem"}},
      {"NUL before a quoted value", Bytes("\0\"Quoted BBS\"\r\n", 15), {"Quoted BBS"}},
      {"blanks and NULs before a quoted value", Bytes(" \0 \"Q\"\r\n", 8), {"Q"}},
  };
  for (const ItemCase& c : cases) ExpectItemsThenEnd(c);
}

// The same drop file with three kinds of line end.
TEST(ItemReaderItems, LfOnlyDropFileReadsLikeItsCrLfTwin) {
  // clang-format off
  const Items lines = {"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y",
                       "Marcus Webb", "Riverside, CA", "555-0187", "555-0188", "BLUEMOON7",
                       "\"Quoted, Name\"", "127", "12/21/26"};
  // clang-format on
  // clang-format off
  const Items expected = {"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y",
                          "Marcus Webb", "Riverside", "CA", "555-0187", "555-0188", "BLUEMOON7",
                          "Quoted, Name", "127", "12/21/26"};
  // clang-format on
  for (const char* end : {"\r\n", "\n", "\n\r"}) {
    std::string content;
    for (const std::string& line : lines) content += line + end;
    ExpectItemsThenEnd({end, content, expected});
  }
}

// The lines each item lay on, from its first byte to the delimiter that ended it; a line end
// belongs to the line it ends. Counted at every line end, and only at the kind of line end
// the first line ends in; the two differ only where a line holds a line end of another kind.
// Whole blocks and a device's byte-by-byte reads count alike.
TEST(ItemReaderLines, EachItemKnowsTheLinesItLayOn) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* name;
    std::string content;
    Spans every;    // of each item, until the data ends
    Spans of_kind;  // the same as `every` when empty
  };
  const std::string a511(511, 'a');
  const Case cases[] = {
      // clang-format off
      {"CR LF lines, one with a comma", "a\r\nb,c\r\nd\r\n", {{1, 1}, {2, 2}, {2, 2}, {3, 3}}, {}},
      {"LF alone", "a\nb,c\nd\n", {{1, 1}, {2, 2}, {2, 2}, {3, 3}}, {}},
      {"CR alone", "a\rb\rc", {{1, 1}, {2, 2}, {3, 3}}, {}},
      {"LF CR", "a\n\rb\n\rc", {{1, 1}, {2, 2}, {3, 3}}, {}},
      {"empty lines", "a\r\n\r\n\r\nb", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}},
      {"a comma before the line end", "a,\r\nb", {{1, 1}, {1, 1}, {2, 2}}, {}},
      {"quotes over three lines", "a\r\n\"b\r\nc\r\nd\",e\r\nf",
       {{1, 1}, {2, 4}, {4, 4}, {5, 5}}, {}},
      {"a quote closed at the start of a line", "\"b\r\n\",c\r\nd", {{1, 2}, {2, 2}, {3, 3}}, {}},
      {"text after a closing quote starts the next item", "\"b\r\nc\"d\r\ne",
       {{1, 2}, {2, 2}, {3, 3}}, {}},
      {"blanks before an item", "a\r\n   b\r\n", {{1, 1}, {2, 2}}, {}},
      {"the pair split by the block edge", a511 + "\r\nb\r\nc", {{1, 1}, {2, 2}, {3, 3}}, {}},
      {"a quote open over the block edge", "x\r\n\"" + a511 + "\r\nb\",c",
       {{1, 1}, {2, 3}, {3, 3}}, {}},
      // A line end of another kind than the first line's.
      {"a lone LF in a CR LF file", "a\r\nb\nc\r\nd",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{1, 1}, {2, 2}, {2, 2}, {3, 3}}},
      {"a lone CR in an LF file", "a\nb\rc\nd",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{1, 1}, {2, 2}, {2, 2}, {3, 3}}},
      {"a lone LF inside quotes", "a\r\n\"b\nc\"\r\nd", {{1, 1}, {2, 3}, {4, 4}},
       {{1, 1}, {2, 2}, {3, 3}}},
      {"CR CR LF: the first line ends in CR", "a\r\r\nb", {{1, 1}, {2, 2}, {3, 3}},
       {{1, 1}, {2, 3}, {3, 3}}},
      {"LF CR LF: the first line ends in LF CR", "a\n\r\nb", {{1, 1}, {2, 2}, {3, 3}},
       {{1, 1}, {2, 2}, {2, 2}}},
      {"a NUL parts a CR from its LF: the first line ends in CR", Bytes("a\r\0\nb", 5),
       {{1, 1}, {2, 2}, {3, 3}}, {{1, 1}, {2, 2}, {2, 2}}},
      // clang-format on
  };
  for (const Case& c : cases) {
    for (const bool device : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (device ? ", from a device" : ""));
      OneFileReader one(c.content, device);
      one.reader.CountLinesUpTo(1000);
      Spans every, of_kind;
      for (;;) {
        std::string slot;
        if (FailureOf([&] { one.reader.ReadStringItem(slot); })) break;
        const ItemReader::Lines lines = one.reader.LastItemLines();
        every.emplace_back(lines.first, lines.last);
        const ItemReader::Lines kind = one.reader.LastItemLinesOfFirstKind();
        of_kind.emplace_back(kind.first, kind.last);
      }
      EXPECT_EQ(every, c.every);
      EXPECT_EQ(of_kind, c.of_kind.empty() ? c.every : c.of_kind);
    }
  }
}

// Lines are told apart up to the line asked for; all behind it count as the one after it.
// Unasked, none are counted.
TEST(ItemReaderLines, LinesPastTheBoundCountAsOne) {
  std::string content;
  for (int i = 0; i < 30; ++i) content += "x,\"y\r\nz\"\r\n";
  OneFileReader one(content);
  one.reader.CountLinesUpTo(14);
  for (std::size_t item = 1; item <= 30; ++item) {
    SCOPED_TRACE(item);
    std::string slot;
    one.reader.ReadStringItem(slot);
    const std::size_t first = std::min(2 * item - 1, std::size_t{15});
    EXPECT_EQ(one.reader.LastItemLines().first, first);
    EXPECT_EQ(one.reader.LastItemLines().last, first);
    one.reader.ReadStringItem(slot);
    EXPECT_EQ(slot, "y\r\nz");
    const std::size_t last = std::min(2 * item, std::size_t{15});
    EXPECT_EQ(one.reader.LastItemLinesOfFirstKind().first, first);
    EXPECT_EQ(one.reader.LastItemLinesOfFirstKind().last, last);
  }

  OneFileReader unasked("a\r\nb\r\n");
  std::string slot;
  unasked.reader.ReadStringItem(slot);
  unasked.reader.ReadStringItem(slot);
  EXPECT_EQ(unasked.reader.LastItemLines().last, 0u);
}

// A later request on the same file goes on counting where the last one stopped.
TEST_F(ReaderFixture, LinesCountOnAcrossRequests) {
  Open("a\r\nb,c\r\n\"d\r\ne\"\r\n");
  reader.CountLinesUpTo(100);
  EXPECT_EQ(Next(), "a");
  EXPECT_EQ(Next(), "b");
  reader.EndRead();
  ItemReader other(files);
  other.BeginRead(1);
  other.CountLinesUpTo(100);
  std::string slot;
  other.ReadStringItem(slot);
  EXPECT_EQ(slot, "c");
  EXPECT_EQ(other.LastItemLines().first, 2u);
  other.ReadStringItem(slot);
  EXPECT_EQ(slot, "d\r\ne");
  EXPECT_EQ(other.LastItemLines().first, 3u);
  EXPECT_EQ(other.LastItemLines().last, 4u);
}

TEST_F(ReaderFixture, BeginReadRefusesFilesItCannotRead) {
  fs.Add("OUT.TXT", "");
  files.OpenFile("OUT.TXT", 4, kDefaultRecordLength, FileMode::Output);
  EXPECT_FAILS_WITH(reader.BeginRead(4), ErrorCode::InputPastEndOfFile);
  for (int number : {1, 0, 256, -1}) {
    SCOPED_TRACE(number);
    EXPECT_FAILS_WITH(reader.BeginRead(number), ErrorCode::BadFileNameOrNumber);
  }
  EXPECT_TRUE(fs.LogOf(Op::Read).empty());
}

// Items whose bytes straddle the 512-byte block edge.
TEST(ItemReaderBlocks, BlockEdges) {
  const std::string a511(511, 'a');
  const std::string b510(510, 'b');
  const std::string c512(512, 'c');
  const std::string d513(513, 'd');
  const ItemCase cases[] = {
      {"CR last in block, LF first in next", a511 + "\r\nnext", {a511, "next"}},
      {"LF last in block, CR first in next", a511 + "\n\rnext", {a511, "next"}},
      {"comma last in block", a511 + ",next", {a511, "next"}},
      {"comma first in next block", c512 + ",next", {c512, "next"}},
      {"exactly one block", b510 + "\r\n", {b510}},
      {"one block and a byte", a511 + "\r\n", {a511}},
      {"item of one block, no line end", c512, {c512}},
      {"item of a block and a byte, no line end", d513, {d513}},
      {"quote closes on the edge", "\"" + b510 + "\"\r\nz", {b510, "z"}},
      {"mark first in next block", c512 + "\032zz", {c512}},
      // Text is taken from the buffer a run at a time: blanks held back at a run's end must
      // come back when text follows in the next block, and go when the item ends there.
      {"spaces across the edge, then text",
       std::string(509, 'e') + "   f\r\n",
       {std::string(509, 'e') + "   f"}},
      {"spaces across the edge, then the end",
       std::string(509, 'e') + "   \r\nz",
       {std::string(509, 'e'), "z"}},
      {"NUL between runs", std::string("g h\0 i\0\r\n", 9), {"g h i"}},
      {"empty file", "", {}},
  };
  for (const ItemCase& c : cases) ExpectItemsThenEnd(c);
}

// Truncated anywhere, a file gives a prefix of its items, and nothing is read behind its end.
TEST(ItemReaderBlocks, TruncatedAtEveryLength) {
  std::string sample;
  for (int i = 0; sample.size() < 1100; ++i) {
    sample += "item " + std::to_string(i) + ",  \"quoted, " + std::to_string(i) + "\"\r\n" +
              "\ttabbed  \n";
  }
  Outcome whole;
  {
    OneFileReader one(sample);
    whole = ReadUntilFailure(one.reader);
  }
  ASSERT_GT(whole.items.size(), 40u);

  for (std::size_t length = 0; length <= sample.size(); ++length) {
    SCOPED_TRACE(length);
    OneFileReader one(sample.substr(0, length));
    const Outcome cut = ReadUntilFailure(one.reader);
    ASSERT_EQ(cut.failure, ErrorCode::InputPastEndOfFile);
    ASSERT_LE(cut.items.size(), whole.items.size());
    for (std::size_t i = 0; i < cut.items.size(); ++i) {
      if (i + 1 < cut.items.size()) {
        ASSERT_EQ(cut.items[i], whole.items[i]) << "item " << i;
      } else {
        ASSERT_EQ(whole.items[i].substr(0, cut.items[i].size()), cut.items[i]) << "last item";
      }
    }
    // Every block once, then the one empty read that finds the end.
    ASSERT_EQ(one.fs.LogOf(Op::Read).size(), (length + kBlockSize - 1) / kBlockSize + 1);
  }
}

// 62-byte lines, 8 of them to a block, so block k fails after exactly 8k items.
TEST(ItemReaderBlocks, FailedBlockReadIsAccessErrorOrConflict) {
  std::string content;
  for (int i = 0; i < 24; ++i) content += std::string(62, static_cast<char>('A' + i)) + "\r\n";
  struct Fault {
    Condition condition;
    ErrorCode expected;
  } const faults[] = {{Condition::SharingConflict, ErrorCode::PermissionDenied},
                      {Condition::LockConflict, ErrorCode::PermissionDenied},
                      {Condition::AccessDenied, ErrorCode::PathFileAccessError},
                      {Condition::Refused, ErrorCode::PathFileAccessError},
                      {Condition::Other, ErrorCode::PathFileAccessError}};
  for (const Fault& fault : faults) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(::testing::Message()
                   << "condition " << static_cast<int>(fault.condition) << ", block " << k);
      FakeFileSystem fs;
      fs.Add(kName, content);
      fs.FailOn(Op::Read, kName, fault.condition, k);
      FileTable files(fs);
      files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
      ItemReader reader(files);
      reader.BeginRead(1);
      const Outcome out = ReadUntilFailure(reader);
      EXPECT_EQ(out.failure, fault.expected);
      ASSERT_EQ(out.items.size(), 8u * k);
      if (k > 0) {
        EXPECT_EQ(out.items.back(), std::string(62, static_cast<char>('A' + 8 * k - 1)));
      }
      EXPECT_EQ(fs.LogOf(Op::Read).size(), static_cast<std::size_t>(k) + 1);
    }
  }
}

TEST_F(ReaderFixture, ReadsNoBlockBehindTheLastItemAndResumesThere) {
  std::string content = "one\r\ntwo\r\nthree,four\r\n\"five\"\r\nsix\r\nseven\r\neight,nine\r\n";
  content.resize(2000, 'x');
  Open(content);
  for (const char* expected : {"one", "two", "three", "four", "five", "six", "seven"}) {
    EXPECT_EQ(Next(), expected);
  }
  EXPECT_EQ(fs.LogOf(Op::Read), (std::vector<Call>{{Op::Read, kName, kBlockSize}}));
  reader.EndRead();

  // A later request, by this reader or another, starts behind "seven"'s line end.
  reader.BeginRead(1);
  EXPECT_EQ(Next(), "eight");
  reader.EndRead();
  ItemReader other(files);
  other.BeginRead(1);
  std::string slot;
  other.ReadStringItem(slot);
  EXPECT_EQ(slot, "nine");
  EXPECT_EQ(Reads(), 1u);
  other.ReadStringItem(slot);
  EXPECT_EQ(slot.size(), 2000 - content.find("nine") - 6);
  EXPECT_EQ(Reads(), 5u);  // blocks 2 to 4, then the end
}

TEST_F(ReaderFixture, EndOfDataStaysAcrossRequests) {
  Open("abc\032def\r\n");
  EXPECT_EQ(Next(), "abc");
  EXPECT_FAILS_WITH(Next(), ErrorCode::InputPastEndOfFile);
  reader.EndRead();
  reader.BeginRead(1);
  EXPECT_FAILS_WITH(Next(), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(Reads(), 1u);
}

// A device: one byte per read, and byte 26 is data like any other.
TEST_F(ReaderFixture, DeviceIsReadByteByByte) {
  const std::string input = "\"ab\"c,\032d\rx\r\n";
  fs.AddDevice("MODEM", input);
  files.OpenFile("MODEM", 2, kDefaultRecordLength, FileMode::Input);
  reader.BeginRead(2);
  EXPECT_EQ(Next(), "ab");
  EXPECT_EQ(Reads(), 5u);  // the byte behind the quote is put back, not read again
  EXPECT_EQ(Next(), "c");
  EXPECT_EQ(Next(), "\032d");
  EXPECT_EQ(Next(), "x");
  EXPECT_FAILS_WITH(Next(), ErrorCode::InputPastEndOfFile);
  const std::vector<Call> reads = fs.LogOf(Op::Read);
  EXPECT_EQ(reads.size(), input.size() + 1);
  for (const Call& call : reads) EXPECT_EQ(call.size, 1u);
}

TEST_F(ReaderFixture, FailedDeviceReadIsDeviceError) {
  fs.AddDevice("MODEM", "abc,def\r\n");
  fs.FailOn(Op::Read, "MODEM", Condition::Other, 5);
  files.OpenFile("MODEM", 2, kDefaultRecordLength, FileMode::Input);
  reader.BeginRead(2);
  EXPECT_EQ(Next(), "abc");
  EXPECT_FAILS_WITH(Next(), ErrorCode::DeviceIoError);
}

// The string space bounds the text of all slots at once, not each item alone.
TEST_F(ReaderFixture, StringSpaceBoundsTheItemsHeld) {
  const std::size_t half = kStringSpace / 2;
  Open(std::string(kStringSpace, 'a') + "\r\n" + std::string(half, 'b') + "\r\n" +
       std::string(half + 1, 'c') + "\r\n");
  std::string first, second;
  reader.ReadStringItem(first);
  EXPECT_EQ(first.size(), kStringSpace);
  EXPECT_EQ(reader.StringSpaceUsed(), kStringSpace);
  // The slot's old text is given up for the new one.
  reader.ReadStringItem(first);
  EXPECT_EQ(first, std::string(half, 'b'));
  EXPECT_FAILS_WITH(reader.ReadStringItem(second), ErrorCode::OutOfStringSpace);
  EXPECT_EQ(second, "");
  EXPECT_EQ(reader.StringSpaceUsed(), half);
}

// The failure comes when the text passes the bound, not when the item ends.
TEST_F(ReaderFixture, LongItemFailsAsSoonAsItPassesTheStringSpace) {
  Open(std::string(4 * kStringSpace, 'A'));
  std::string slot;
  EXPECT_FAILS_WITH(reader.ReadStringItem(slot), ErrorCode::OutOfStringSpace);
  EXPECT_EQ(Reads(), kStringSpace / kBlockSize + 1);
}

// Only the text kept counts against the space: a value that fits is read whatever blanks or
// quotation marks surround it.
TEST(ItemReaderStringSpace, AValueThatFitsIsReadWhateverSurroundsIt) {
  const std::string value(kStringSpace, 'v');
  const std::string blanks(1000, ' ');
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  } const cases[] = {
      {"blanks behind it", value + blanks + "\r\n", value},
      {"blanks and tabs before it, blanks behind it", blanks + "\t\t" + blanks + value + blanks,
       value},
      {"in quotation marks", "\"" + value + "\"" + blanks + ",next", value},
      {"in quotation marks behind a tab", "\t\"" + value + "\"" + blanks + ",next", value},
      {"one byte more", value + "v" + blanks, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneFileReader one(c.content);
    ItemReader& reader = one.reader;
    std::string slot;
    const std::optional<ErrorCode> failure = FailureOf([&] { reader.ReadStringItem(slot); });
    if (c.expected.empty()) {
      EXPECT_EQ(failure, ErrorCode::OutOfStringSpace);
    } else {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_TRUE(slot == c.expected) << "a value of " << slot.size() << " bytes";
      EXPECT_EQ(reader.StringSpaceUsed(), kStringSpace);
    }
  }
}

// Bytes that are dropped cost work all the same: a run of them without a delimiter ends at
// the bound on the bytes looked at for one item, having read no further.
TEST(ItemReaderStringSpace, DroppedBytesEndAtTheBoundOnWork) {
  const std::size_t over = kItemLookLimit + kBlockSize;
  struct Case {
    const char* what;
    std::string content;
    bool device;
    std::optional<ErrorCode> failure;
  } const cases[] = {
      {"NULs", std::string(over, '\0'), false, ErrorCode::OutOfStringSpace},
      {"NULs from a device", std::string(over, '\0'), true, ErrorCode::OutOfStringSpace},
      {"blanks", std::string(over, ' '), false, ErrorCode::OutOfStringSpace},
      {"blanks behind a value", "x" + std::string(over, ' '), false, ErrorCode::OutOfStringSpace},
      {"NULs between quotation marks", "\"" + std::string(over, '\0'), false,
       ErrorCode::OutOfStringSpace},
      {"bytes behind a closing quotation mark", "\t\"a\"" + std::string(over, 'b'), false,
       ErrorCode::OutOfStringSpace},
      {"NULs just under the bound", std::string(kItemLookLimit - 8, '\0') + "x\r\n", false,
       std::nullopt},
      // The bound is the bound: not one block more is read behind it.
      {"value in the block right behind the bound", std::string(kItemLookLimit, ' ') + "x\r\n",
       false, ErrorCode::OutOfStringSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneFileReader one(c.content, c.device);
    std::string slot;
    EXPECT_EQ(FailureOf([&] { one.reader.ReadStringItem(slot); }), c.failure);
    std::size_t asked = 0;
    for (const Call& call : one.fs.LogOf(Op::Read)) asked += call.size;
    EXPECT_LE(asked, kItemLookLimit + kBlockSize) << "bytes asked for";
    if (!c.failure) {
      EXPECT_EQ(slot, "x");
    }
  }
}

// The work bound counts the bytes read for one item only: each item starts from nothing.
TEST(ItemReaderStringSpace, TheBoundOnWorkStartsAgainForEachItem) {
  const std::string first(3 * (kItemLookLimit / 4), ' ');
  const std::string second(kItemLookLimit / 2, ' ');
  OneFileReader one(first + "a," + second + "b\r\n");
  std::string a, b;
  ASSERT_EQ(FailureOf([&] { one.reader.ReadStringItem(a); }), std::nullopt);
  ASSERT_EQ(FailureOf([&] { one.reader.ReadStringItem(b); }), std::nullopt);
  EXPECT_EQ(a + b, "ab");
}

}  // namespace
}  // namespace zephron

#include "app/banner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/banner_records.h"

namespace {

using zephron::Banner;
using zephron::kBannerRecords;

constexpr char kEsc = '\x1b';
constexpr int kColumns = 80;
constexpr int kPictureRows = 8;  // rows 1 to 8; record 1 is written on row 0
constexpr std::size_t kShortestRecord = 11;
constexpr std::size_t kLongestRecord = 32;
constexpr std::string_view kOpening = "\x1b[255D\x1b[40m";
constexpr std::string_view kReset = "\x1b[0m";

// The parameters of every SGR sequence a record may hold.
constexpr std::array<std::string_view, 14> kSgrs = {
    "0",     "0;31",  "0;1;30;41", "1;30",  "1;30;41", "1;41", "30",
    "30;40", "30;41", "31",        "31;41", "40",      "41",   "47"};

// Code page 437: blank, light, medium and dark shade, full, lower, left, right
// and upper half block, small square.
constexpr std::array<unsigned char, 10> kGlyphs = {32, 176, 177, 178, 219, 220, 221, 222, 223, 254};
constexpr unsigned char kBlank = 32;

enum class Op { kGlyph, kForward, kUp, kLeft255, kSgr };

struct Token {
  Op op;
  int count = 0;            // kForward: columns
  unsigned char glyph = 0;  // kGlyph
  std::string_view params;  // kSgr
};

struct Parsed {
  std::vector<Token> tokens;
  std::string error;  // empty when the whole record is made of allowed elements
};

// Anything that is not exactly one of the elements a banner record may hold
// is an error, so a stray byte cannot hide inside an otherwise good record.
Parsed Tokenize(std::string_view record) {
  Parsed out;
  std::size_t i = 0;
  const auto fail = [&](const std::string& why) {
    out.error = why + " at byte " + std::to_string(i + 1);
    return out;
  };
  while (i < record.size()) {
    const auto byte = static_cast<unsigned char>(record[i]);
    if (byte != kEsc) {
      if (std::find(kGlyphs.begin(), kGlyphs.end(), byte) == kGlyphs.end()) {
        return fail("byte " + std::to_string(byte) + " is not a banner glyph");
      }
      out.tokens.push_back({Op::kGlyph, 0, byte, {}});
      ++i;
      continue;
    }
    if (i + 1 == record.size() || record[i + 1] != '[') return fail("ESC not followed by [");
    std::size_t end = i + 2;
    while (end < record.size() &&
           ((record[end] >= '0' && record[end] <= '9') || record[end] == ';'))
      ++end;
    if (end == record.size()) return fail("unterminated sequence");
    const std::string_view params = record.substr(i + 2, end - i - 2);
    const char final = record[end];
    const bool plain_number = !params.empty() && params.size() <= 2 && params[0] != '0' &&
                              params.find(';') == std::string_view::npos;
    if (final == 'A' && params.empty()) {
      out.tokens.push_back({Op::kUp, 0, 0, {}});
    } else if (final == 'C' && plain_number && std::stoi(std::string(params)) < kColumns) {
      out.tokens.push_back({Op::kForward, std::stoi(std::string(params)), 0, {}});
    } else if (final == 'D' && params == "255") {
      out.tokens.push_back({Op::kLeft255, 0, 0, {}});
    } else if (final == 'm' && std::find(kSgrs.begin(), kSgrs.end(), params) != kSgrs.end()) {
      out.tokens.push_back({Op::kSgr, 0, 0, params});
    } else {
      return fail("ESC[" + std::string(params) + final + " is not an allowed sequence");
    }
    i = end + 1;
  }
  return out;
}

// Unknown until the banner sets it: the terminal may be in any state before.
struct Attributes {
  std::optional<int> fg;
  std::optional<bool> bright;
  std::optional<int> bg;
};

void ApplySgr(Attributes& a, std::string_view params) {
  while (!params.empty()) {
    const std::size_t cut = std::min(params.find(';'), params.size());
    const int p = std::stoi(std::string(params.substr(0, cut)));
    params.remove_prefix(std::min(cut + 1, params.size()));
    if (p == 0) {
      a = {37, false, 40};
    } else if (p == 1) {
      a.bright = true;
    } else if (p >= 30 && p <= 37) {
      a.fg = p;
    } else {
      a.bg = p;
    }
  }
}

struct Draw {
  std::size_t record;  // 1-based
  unsigned char glyph;
  Attributes attributes;
};

// What one record did on the display.
struct RecordTrace {
  std::vector<Token> tokens;
  std::optional<int> last_drawn_row;
  int row_after_line_end = 0;
  int column_after_line_end = 0;
  std::vector<std::string> misplaced;  // jumps and column-80 glyphs out of place
};

// How a display goes on after a glyph in column 80.
enum class Wrap {
  kAtOnce,    // to column 1 of the next row at once, as DOS-era ANSI drivers do
  kDeferred,  // only when the next glyph comes; any cursor move cancels it (xterm, VTE, tmux)
};

// An 80-column display. Records are written each followed by CR LF.
class Display {
 public:
  explicit Display(Wrap wrap) : wrap_(wrap) {}

  void WriteLine(std::size_t number, const std::vector<Token>& tokens) {
    RecordTrace trace;
    trace.tokens = tokens;
    bool drew = false;
    for (const Token& t : tokens) {
      switch (t.op) {
        case Op::kGlyph:
          if (pending_wrap_) {
            pending_wrap_ = false;
            column_ = 1;
            ++row_;
          }
          if (column_ == kColumns && drew) {
            trace.misplaced.push_back("column 80 is not the record's first cell");
          }
          Put(number, t.glyph);
          trace.last_drawn_row = row_;
          drew = true;
          if (column_ < kColumns) {
            ++column_;
          } else if (wrap_ == Wrap::kDeferred) {
            pending_wrap_ = true;
          } else {
            column_ = 1;
            ++row_;
          }
          break;
        case Op::kForward:
          pending_wrap_ = false;
          if (drew || column_ != 1) {
            trace.misplaced.push_back("ESC[" + std::to_string(t.count) + "C from column " +
                                      std::to_string(column_) + (drew ? " after drawing" : ""));
          }
          column_ = std::min(kColumns, column_ + t.count);
          break;
        case Op::kUp:
          pending_wrap_ = false;
          --row_;
          break;
        case Op::kLeft255:
          pending_wrap_ = false;
          column_ = std::max(1, column_ - 255);
          break;
        case Op::kSgr: ApplySgr(attributes_, t.params); break;
      }
    }
    pending_wrap_ = false;
    column_ = 1;
    ++row_;
    trace.row_after_line_end = row_;
    trace.column_after_line_end = column_;
    records_.push_back(std::move(trace));
  }

  const std::vector<RecordTrace>& records() const { return records_; }
  const std::map<std::pair<int, int>, std::vector<Draw>>& cells() const { return cells_; }

 private:
  void Put(std::size_t number, unsigned char glyph) {
    cells_[{row_, column_}].push_back({number, glyph, attributes_});
  }

  Wrap wrap_;
  bool pending_wrap_ = false;
  int row_ = 0;
  int column_ = 41;  // wherever the caller's terminal left it
  Attributes attributes_;
  std::vector<RecordTrace> records_;
  std::map<std::pair<int, int>, std::vector<Draw>> cells_;
};

bool InPicture(int row, int column) {
  return row >= 1 && row <= kPictureRows && column >= 1 && column <= kColumns;
}

TEST(BannerRecords, OpeningMovesToColumnOneOnBlack) { EXPECT_EQ(Banner[0], kOpening); }

// The program writes the block; the checks below look at the records.
TEST(BannerRecords, AreTheBlockLineByLine) {
  std::string joined;
  for (std::string_view record : Banner) joined += std::string(record) + "\r\n";
  EXPECT_EQ(joined, zephron::BannerBlock);
}

TEST(BannerRecords, EachIsElevenToThirtyTwoBytes) {
  static_assert(kBannerRecords == 81);
  for (std::size_t i = 0; i < Banner.size(); ++i) {
    EXPECT_GE(Banner[i].size(), kShortestRecord) << "record " << i + 1;
    EXPECT_LE(Banner[i].size(), kLongestRecord) << "record " << i + 1;
  }
}

TEST(BannerRecords, HoldOnlyAllowedElements) {
  for (std::size_t i = 0; i < Banner.size(); ++i) {
    const Parsed parsed = Tokenize(Banner[i]);
    EXPECT_EQ(parsed.error, "") << "record " << i + 1;
    if (i == 0) continue;
    for (const Token& t : parsed.tokens) {
      EXPECT_NE(t.op, Op::kLeft255) << "record " << i + 1 << ": ESC[255D belongs to record 1 only";
    }
  }
}

// The checks below are only as good as the tokenizer is strict.
TEST(BannerTokenizer, RejectsEverythingElse) {
  const std::vector<std::pair<std::string_view, const char*>> cases = {
      {"\x1b[0C", "a jump of no columns"},
      {"\x1b[80C", "a jump past the row"},
      {"\x1b[07C", "a leading zero"},
      {"\x1b[C", "a jump without a count"},
      {"\x1b[2A", "a climb of two rows in one sequence"},
      {"\x1b[10D", "a move left other than ESC[255D"},
      {"\x1b[37m", "an SGR outside the list"},
      {"\x1b[1;31m", "an SGR outside the list, made of allowed parameters"},
      {"\x1b[m", "an SGR without parameters"},
      {"\x1b[31", "an unterminated sequence"},
      {"\xdb\x1b", "a lone ESC"},
      {"A", "a letter"},
      {"\xc4", "another code page 437 glyph"},
      {"\r\n", "a line end inside a record"},
  };
  for (const auto& [record, what] : cases) {
    EXPECT_NE(Tokenize(record).error, "") << what;
  }
  EXPECT_EQ(Tokenize("\x1b[79C\x1b[0;1;30;41m\xdb \xfe\x1b[A").error, "");
}

// Both kinds of display are in use today, so the banner must come out the same on each.
class BannerOnDisplay : public ::testing::TestWithParam<Wrap> {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < Banner.size(); ++i) {
      const Parsed parsed = Tokenize(Banner[i]);
      ASSERT_EQ(parsed.error, "") << "record " << i + 1;
      display_.WriteLine(i + 1, parsed.tokens);
    }
  }

  const RecordTrace& Record(std::size_t number) const { return display_.records()[number - 1]; }

  Display display_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothWraps, BannerOnDisplay,
                         ::testing::Values(Wrap::kAtOnce, Wrap::kDeferred), [](const auto& info) {
                           return info.param == Wrap::kAtOnce ? "WrapAtOnce" : "WrapDeferred";
                         });

TEST_P(BannerOnDisplay, DrawsEveryCellOfThePictureOnceAndNothingElse) {
  for (int row = 1; row <= kPictureRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const auto found = display_.cells().find({row, column});
      const std::size_t draws = found == display_.cells().end() ? 0 : found->second.size();
      EXPECT_EQ(draws, 1u) << "row " << row << " column " << column;
    }
  }
  for (const auto& [where, draws] : display_.cells()) {
    EXPECT_TRUE(InPicture(where.first, where.second))
        << "record " << draws.front().record << " draws at row " << where.first << " column "
        << where.second;
  }
}

// A record climbs back with ESC[A so that its own CR LF returns to column 1 of
// the row it drew last, where the next record goes on.
TEST_P(BannerOnDisplay, EachLineEndReturnsToTheRowTheRecordDrewLast) {
  for (std::size_t number = 2; number < kBannerRecords; ++number) {
    const RecordTrace& r = Record(number);
    ASSERT_TRUE(r.last_drawn_row.has_value()) << "record " << number << " draws nothing";
    EXPECT_EQ(r.row_after_line_end, *r.last_drawn_row) << "record " << number;
    EXPECT_EQ(r.column_after_line_end, 1) << "record " << number;
    ASSERT_FALSE(r.tokens.empty());
    EXPECT_EQ(r.tokens.back().op, Op::kUp) << "record " << number;
    const auto first_up = std::find_if(r.tokens.begin(), r.tokens.end(),
                                       [](const Token& t) { return t.op == Op::kUp; });
    EXPECT_TRUE(
        std::all_of(first_up, r.tokens.end(), [](const Token& t) { return t.op == Op::kUp; }))
        << "record " << number << " climbs before it is done drawing";
  }
}

TEST_P(BannerOnDisplay, RecordsJumpOnlyFromColumnOneToTheirFirstCell) {
  for (std::size_t number = 1; number <= kBannerRecords; ++number) {
    for (const std::string& fault : Record(number).misplaced) {
      ADD_FAILURE() << "record " << number << ": " << fault;
    }
  }
}

TEST_P(BannerOnDisplay, LastRecordResetsColoursAndLeavesTheCursorBelowThePicture) {
  const RecordTrace& last = Record(kBannerRecords);
  EXPECT_TRUE(Banner.back().ends_with(kReset));
  EXPECT_TRUE(std::none_of(last.tokens.begin(), last.tokens.end(),
                           [](const Token& t) { return t.op == Op::kUp; }));
  ASSERT_TRUE(last.last_drawn_row.has_value());
  EXPECT_EQ(*last.last_drawn_row, kPictureRows);
  // Record 81 draws column 80 of the last row. A display that wraps at once is below the
  // picture then, so the line end leaves one empty row; a deferred wrap is cancelled by
  // the CR and the labelled lines begin directly below.
  EXPECT_EQ(last.row_after_line_end, kPictureRows + (GetParam() == Wrap::kAtOnce ? 2 : 1));
  EXPECT_EQ(last.column_after_line_end, 1);
}

TEST(BannerOnBothDisplays, DrawTheSamePicture) {
  Display at_once(Wrap::kAtOnce), deferred(Wrap::kDeferred);
  for (std::size_t i = 0; i < Banner.size(); ++i) {
    const Parsed parsed = Tokenize(Banner[i]);
    ASSERT_EQ(parsed.error, "") << "record " << i + 1;
    at_once.WriteLine(i + 1, parsed.tokens);
    deferred.WriteLine(i + 1, parsed.tokens);
  }
  ASSERT_EQ(at_once.cells().size(), deferred.cells().size());
  for (const auto& [where, draws] : at_once.cells()) {
    const auto other = deferred.cells().find(where);
    ASSERT_NE(other, deferred.cells().end()) << "row " << where.first << " column " << where.second;
    ASSERT_EQ(draws.size(), other->second.size());
    for (std::size_t k = 0; k < draws.size(); ++k) {
      EXPECT_EQ(draws[k].record, other->second[k].record);
      EXPECT_EQ(draws[k].glyph, other->second[k].glyph);
      EXPECT_EQ(draws[k].attributes.fg, other->second[k].attributes.fg);
      EXPECT_EQ(draws[k].attributes.bright, other->second[k].attributes.bright);
      EXPECT_EQ(draws[k].attributes.bg, other->second[k].attributes.bg);
    }
  }
}

// A colour left to the terminal's previous state would differ from caller to
// caller.
TEST_P(BannerOnDisplay, SetsEveryColourItShows) {
  for (const auto& [where, draws] : display_.cells()) {
    for (const Draw& d : draws) {
      EXPECT_TRUE(d.attributes.bg.has_value())
          << "row " << where.first << " column " << where.second;
      if (d.glyph != kBlank) {
        EXPECT_TRUE(d.attributes.fg.has_value() && d.attributes.bright.has_value())
            << "row " << where.first << " column " << where.second;
      }
    }
  }
}

TEST_P(BannerOnDisplay, FrameAroundTheTitleIsClosed) {
  for (int row = 1; row <= kPictureRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (row != 1 && row != kPictureRows && column != 1 && column != kColumns) continue;
      const auto found = display_.cells().find({row, column});
      ASSERT_NE(found, display_.cells().end()) << "row " << row << " column " << column;
      EXPECT_NE(found->second.back().glyph, kBlank) << "row " << row << " column " << column;
    }
  }
}

}  // namespace

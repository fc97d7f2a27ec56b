#include "files/item_reader.h"

#include <array>
#include <cstring>

namespace zephron {

namespace {

constexpr unsigned char kSpace = 32;
constexpr unsigned char kTab = 9;
constexpr unsigned char kComma = 44;
constexpr unsigned char kQuote = 34;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kNul = 0;
constexpr unsigned char kEndOfData = 26;

// The bytes that end a run of text taken from the buffer in one piece, by where the run is;
// Collect gives each of them its own rule, and NextChar judges 26.
constexpr unsigned char kEndsUnquotedRun = 1;
constexpr unsigned char kEndsQuotedRun = 2;
constexpr std::array<unsigned char, 256> kRunEnds = [] {
  std::array<unsigned char, 256> ends{};
  for (unsigned char byte : {kCr, kLf, kComma, kNul, kEndOfData}) ends[byte] |= kEndsUnquotedRun;
  for (unsigned char byte : {kQuote, kNul, kEndOfData}) ends[byte] |= kEndsQuotedRun;
  return ends;
}();

// Room for `extra` more bytes, made as appending one byte at a time makes it: by doubling.
// A long item's text then ends up in a block of the same size whichever way it came, and
// the DOS heap holds the longest item it takes (30,720 bytes) only in that block.
void Grow(std::string& value, std::size_t extra) {
  std::size_t capacity = value.capacity();
  if (value.size() + extra <= capacity) return;
  while (capacity < value.size() + extra) capacity *= 2;
  value.reserve(capacity);
}

}  // namespace

void ItemReader::BeginRead(int number) {
  FileEntry* entry = files_.FindFile(number);
  if (entry == nullptr) RaiseError(ErrorCode::BadFileNameOrNumber);
  if (entry->mode != FileMode::Input) RaiseError(ErrorCode::InputPastEndOfFile);
  selected_ = entry;
  counted_ = entry->position;
}

void ItemReader::CountLinesUpTo(std::size_t last_line) {
  if (selected_ != nullptr) counted_ = selected_->position;
  count_up_to_ = last_line;
}

void ItemReader::EndRead() {
  if (selected_ != nullptr) CountLines();
  selected_ = nullptr;
  count_up_to_ = 0;
}

namespace {

// The line of `byte`, counted at every line end, and the count taken on past it.
std::size_t CountEvery(LineCount& count, unsigned char byte) {
  if (byte != kCr && byte != kLf) {
    count.open = 0;
  } else if (count.open != 0 && count.open != byte) {
    count.open = 0;
    return count.every;  // the second byte of a CR LF or LF CR pair
  } else {
    count.open = byte;
    return ++count.every;
  }
  return count.every + 1;
}

// The line of `byte`, counted only at the kind of line end the first line ends in.
std::size_t CountOfKind(LineCount& count, unsigned char byte) {
  if (!count.kind_known && count.kind_open) {
    // The byte behind the first line end's first byte tells its kind.
    count.kind_known = true;
    count.kind_open = false;
    const bool pair = (byte == kCr || byte == kLf) && byte != count.kind_first;
    count.kind_second = pair ? byte : 0;
    ++count.of_kind;
    if (pair) return count.of_kind;
  } else if (!count.kind_known) {
    if (byte == kCr || byte == kLf) {
      count.kind_first = byte;
      count.kind_open = true;
    }
    return count.of_kind + 1;
  }
  const std::size_t line = count.of_kind + 1;
  if (count.kind_second == 0) {
    if (byte == count.kind_first) ++count.of_kind;
  } else if (count.kind_open && byte == count.kind_second) {
    count.kind_open = false;
    ++count.of_kind;
  } else {
    count.kind_open = byte == count.kind_first;
  }
  return line;
}

// The first CR or LF from `at` on, or `end`: found with the mem* primitives, which take a
// long line's bytes faster than a loop does.
const char* FindLineEnd(const char* at, const char* end) {
  const auto* lf =
      static_cast<const char*>(std::memchr(at, kLf, static_cast<std::size_t>(end - at)));
  const char* const stop = lf != nullptr ? lf : end;
  const auto* cr =
      static_cast<const char*>(std::memchr(at, kCr, static_cast<std::size_t>(stop - at)));
  return cr != nullptr ? cr : stop;
}

// A line end of the first line's kind, met with nothing of another line end open: both
// counts move on by one line as the byte-by-byte rules would move them. Its length, or 0
// when those rules must judge it.
std::size_t SettledLineEnd(LineCount& count, const char* at, const char* end) {
  const auto byte = static_cast<unsigned char>(*at);
  if (!count.kind_known || count.kind_open || byte != count.kind_first) return 0;
  if (count.open != 0 && count.open != byte) return 0;  // the second byte of a pair
  std::size_t length = 1;
  if (count.kind_second != 0) {
    if (at + 1 == end || static_cast<unsigned char>(at[1]) != count.kind_second) return 0;
    length = 2;
    count.open = 0;
  } else {
    count.open = byte;
  }
  ++count.every;
  ++count.of_kind;
  return length;
}

}  // namespace

// Lines are counted over the bytes taken since the last count, once per item and once per
// block, apart from the loops that take them: a line end a byte at a time, a run of other
// bytes at once. (An item taken whole is mostly counted by CountWholeItemLines.)
void ItemReader::CountNewLines() {
  FileEntry& entry = *selected_;
  LineCount& count = entry.lines;
  const std::size_t behind = count_up_to_ + 1;
  const char* const buffer = entry.buffer.data();
  const char* const end = buffer + entry.position;
  const char* at = buffer + counted_;
  counted_ = entry.position;
  // The counts only grow, so the lines of the first and the last byte bound the item's.
  std::size_t every_line = 0;
  std::size_t kind_line = 0;
  while (at < end) {
    if (count.every >= behind && count.of_kind >= behind) {
      // Every byte from here on lies behind the last line told apart and moves nothing.
      every_line = kind_line = behind;
      if (item_lines_.first == 0) item_lines_.first = item_lines_of_kind_.first = behind;
      break;
    }
    const auto byte = static_cast<unsigned char>(*at);
    const bool line_end = byte == kCr || byte == kLf;
    if (!line_end && count.kind_known && !count.kind_open) {
      ++at;
      count.open = 0;  // as the byte-by-byte rules leave it behind any such byte
      every_line = count.every + 1;
      kind_line = count.of_kind + 1;
    } else {
      ++at;
      every_line = CountEvery(count, byte);
      kind_line = CountOfKind(count, byte);
    }
    // The rest of a run of other bytes lies on the same lines and moves neither count.
    if (!line_end) at = FindLineEnd(at, end);
    if (item_lines_.first == 0) {
      item_lines_.first = std::min(every_line, behind);
      item_lines_of_kind_.first = std::min(kind_line, behind);
    }
  }
  if (every_line != 0) {
    item_lines_.last = std::min(every_line, behind);
    item_lines_of_kind_.last = std::min(kind_line, behind);
  }
}

// The lines of an item taken whole. Its text holds no line end, so where the kind of line
// end is known and no line end is open, its text lies on the lines of its first byte, and a
// delimiter of that kind moves both counts on; anything else is counted byte by byte.
void ItemReader::CountWholeItemLines(std::string_view text) {
  if (count_up_to_ == 0) return;
  FileEntry& entry = *selected_;
  LineCount& count = entry.lines;
  const std::size_t behind = count_up_to_ + 1;
  const char* const buffer = entry.buffer.data();
  if (buffer + counted_ != text.data() || !count.kind_known || count.kind_open ||
      (count.every >= behind && count.of_kind >= behind)) {
    return CountLines();
  }
  count.open = 0;  // as the text's first byte leaves it
  // The delimiter lies on the text's lines too: a comma moves nothing, and a line end
  // belongs to the line it ends.
  item_lines_.first = item_lines_.last = std::min(count.every + 1, behind);
  item_lines_of_kind_.first = item_lines_of_kind_.last = std::min(count.of_kind + 1, behind);
  const char* const stop = text.data() + text.size();
  const std::size_t length =
      *stop == kComma ? 1 : SettledLineEnd(count, stop, buffer + entry.position);
  counted_ = static_cast<std::size_t>(stop + length - buffer);
  CountLines();  // what is left of the delimiter
}

// Buffered, past the buffer's end or at the data's end.
bool ItemReader::Refill() {
  FileEntry& entry = *selected_;
  if (entry.end_of_data) return false;
  if (entry.position >= entry.count) {
    // The work for one item is bounded by what is read for it, which costs nothing per byte.
    if (read_for_item_ >= kItemLookLimit) RaiseError(ErrorCode::OutOfStringSpace);
    CountLines();  // before the block's bytes give way to the next
    const bool filled = files_.FillBuffer(entry);
    counted_ = 0;
    if (!filled) {
      entry.end_of_data = true;
      return false;
    }
    read_for_item_ += entry.count;
  }
  return true;
}

std::optional<unsigned char> ItemReader::NextChar() {
  if (!Buffered()) return std::nullopt;
  FileEntry& entry = *selected_;
  const auto byte = static_cast<unsigned char>(entry.buffer[entry.position++]);
  // A device has no end-of-data mark: its bytes are whatever it sends.
  if (byte == kEndOfData && entry.kind == FileKind::Disk) {
    --entry.position;
    entry.end_of_data = true;
    return std::nullopt;
  }
  return byte;
}

void ItemReader::PutBackChar() { --selected_->position; }

void ItemReader::Keep(std::string& value, unsigned char byte, std::size_t limit) {
  if (value.size() >= limit) RaiseError(ErrorCode::OutOfStringSpace);
  value.push_back(static_cast<char>(byte));
}

// The byte NextChar just gave and those behind it in the buffer up to the first that `kEnds`
// marks, taken at once; that byte, and whatever the buffer does not hold yet, stay for
// NextChar.
template <unsigned char kEnds>
std::string_view ItemReader::TakeRun() {
  FileEntry& entry = *selected_;
  const char* const begin = entry.buffer.data() + entry.position - 1;
  const char* const end = entry.buffer.data() + entry.count;
  const char* run_end = begin;
  while (++run_end != end && (kRunEnds[static_cast<unsigned char>(*run_end)] & kEnds) == 0) {
  }
  entry.position = static_cast<std::size_t>(run_end - entry.buffer.data());
  return {begin, static_cast<std::size_t>(run_end - begin)};
}

void ItemReader::KeepText(std::string& value, std::string_view text, std::size_t limit) {
  if (value.size() + text.size() > limit) RaiseError(ErrorCode::OutOfStringSpace);
  Grow(value, text.size());
  value.append(text);
}

// A CR ends the item; an LF right behind it belongs to the same line end.
void ItemReader::EndAfterCarriageReturn() {
  if (auto next = NextChar(); next && *next != kLf) PutBackChar();
}

// An LF ends the item as a CR does, for files written with LF line ends; a CR right behind
// it is consumed with it.
void ItemReader::EndAfterLineFeed() {
  if (auto next = NextChar(); next && *next != kCr) PutBackChar();
}

// The usual item, whole in the buffer with its end: text that starts with no blank or
// quotation mark and ends, with no blank, NUL or 26 before it, at a comma or at a line end
// whose second byte the buffer holds too, and no longer than `limit`. It is taken in one
// piece; nullopt, with nothing taken, for anything else.
inline std::optional<std::string_view> ItemReader::TakeWholeItem(std::size_t limit) {
  if (!Buffered()) return std::nullopt;
  FileEntry& entry = *selected_;
  const char* const data = entry.buffer.data();
  const char* const begin = data + entry.position;
  const char* const end = data + entry.count;
  const auto first = static_cast<unsigned char>(*begin);
  if (first == kSpace || first == kTab || first == kQuote || (kRunEnds[first] & kEndsUnquotedRun)) {
    return std::nullopt;
  }
  const char* stop = begin + 1;
  while (stop != end && (kRunEnds[static_cast<unsigned char>(*stop)] & kEndsUnquotedRun) == 0) {
    ++stop;
  }
  if (stop == end || stop[-1] == ' ') return std::nullopt;
  const char* after = stop + 1;
  switch (*stop) {
    case kComma: break;
    case kCr:
    case kLf:
      if (after == end) return std::nullopt;
      if (*after == (*stop == kCr ? kLf : kCr)) ++after;
      break;
    default: return std::nullopt;  // a NUL or 26
  }
  const auto length = static_cast<std::size_t>(stop - begin);
  if (length > limit) return std::nullopt;
  entry.position = static_cast<std::size_t>(after - data);
  return std::string_view(begin, length);
}

// The value is formed as its bytes come, so that only what it keeps counts against the
// string space: blanks that may yet be dropped are counted, not held.
void ItemReader::Collect(std::string& value, std::size_t limit) {
  std::optional<unsigned char> byte = NextChar();
  while (byte && *byte == kSpace) byte = NextChar();
  if (!byte) RaiseError(ErrorCode::InputPastEndOfFile);

  if (*byte == kQuote) {
    for (;;) {
      byte = NextChar();
      if (!byte) return;
      if (*byte == kQuote) break;
      if (*byte != kNul) KeepText(value, TakeRun<kEndsQuotedRun>(), limit);
    }
    do {
      byte = NextChar();
    } while (byte && *byte == kSpace);
    if (!byte || *byte == kComma) return;
    if (*byte == kCr) return EndAfterCarriageReturn();
    if (*byte == kLf) return EndAfterLineFeed();
    PutBackChar();
    return;
  }

  // Unquoted: leading blanks are dropped, and so are trailing spaces. A quotation mark behind
  // the leading blanks keeps only what follows it up to the next one, though the item still
  // ends where an unquoted one does.
  for (; byte; byte = NextChar()) {
    if (EndsUnquoted(*byte)) return;
    if (*byte != kSpace && *byte != kTab && *byte != kNul) break;
  }
  if (!byte) return;
  if (*byte == kQuote) {
    for (;;) {
      byte = NextChar();
      if (!byte || EndsUnquoted(*byte)) return;
      if (*byte == kQuote) break;
      if (*byte != kNul) Keep(value, *byte, limit);
    }
    while ((byte = NextChar()) && !EndsUnquoted(*byte)) {
    }
    return;
  }
  std::size_t spaces = 0;  // behind the text kept so far: kept only if more text follows
  for (; byte; byte = NextChar()) {
    switch (*byte) {
      case kCr: return EndAfterCarriageReturn();
      case kLf: return EndAfterLineFeed();
      case kComma: return;
      case kNul: break;
      case kSpace: ++spaces; break;
      default:
        if (spaces > 0) {
          if (value.size() + spaces > limit) RaiseError(ErrorCode::OutOfStringSpace);
          Grow(value, spaces);
          value.append(spaces, ' ');
          spaces = 0;
        }
        // The text up to the item's end, if the buffer holds it, with the blanks inside it:
        // those at its end are held back.
        std::string_view text = TakeRun<kEndsUnquotedRun>();
        for (; text.back() == ' '; text.remove_suffix(1)) ++spaces;
        KeepText(value, text, limit);
    }
  }
}

// True when `byte` ends an unquoted item; a line end is consumed whole.
bool ItemReader::EndsUnquoted(unsigned char byte) {
  switch (byte) {
    case kCr: EndAfterCarriageReturn(); return true;
    case kLf: EndAfterLineFeed(); return true;
    case kComma: return true;
    default: return false;
  }
}

void ItemReader::ReadStringItem(std::string& slot) {
  // The slot's old text is given up when the new one is stored, so it does not count.
  const std::size_t held = space_used_ - std::min(space_used_, slot.size());
  const std::size_t limit = kStringSpace - std::min(kStringSpace, held);
  read_for_item_ = 0;
  CountLines();  // what an item that failed had taken
  item_lines_ = Lines{};
  item_lines_of_kind_ = Lines{};
  // Memory that runs out while the text grows is the string space running out.
  const OutOfStringSpaceScope growing;
  if (const std::optional<std::string_view> item = TakeWholeItem(limit)) {
    CountWholeItemLines(*item);
    slot.assign(*item);
    space_used_ = held + item->size();
    return;
  }
  std::string value;
  Collect(value, limit);
  CountLines();
  space_used_ = held + value.size();
  slot = std::move(value);
}

}  // namespace zephron

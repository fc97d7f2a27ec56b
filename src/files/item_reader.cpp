#include "files/item_reader.h"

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

void Extend(ItemReader::Lines& lines, std::size_t line, std::size_t behind_the_last) {
  line = std::min(line, behind_the_last);
  if (lines.first == 0) lines.first = line;
  lines.last = line;
}

}  // namespace

// Lines are counted over the bytes taken since the last count, once per item and once per
// block, apart from the loops that take them.
void ItemReader::CountLines() {
  if (count_up_to_ == 0) return;
  FileEntry& entry = *selected_;
  LineCount& count = entry.lines;
  const std::size_t behind = count_up_to_ + 1;
  const char* buffer = entry.buffer.data();
  while (counted_ < entry.position) {
    if (count.every >= behind && count.of_kind >= behind) {
      counted_ = entry.position;
      Extend(item_lines_, behind, behind);
      Extend(item_lines_of_kind_, behind, behind);
      return;
    }
    const auto byte = static_cast<unsigned char>(buffer[counted_++]);
    Extend(item_lines_, CountEvery(count, byte), behind);
    Extend(item_lines_of_kind_, CountOfKind(count, byte), behind);
    if (byte == kCr || byte == kLf) continue;
    // The rest of a run of other bytes lies on the same lines and moves neither count.
    while (counted_ < entry.position && buffer[counted_] != '\r' && buffer[counted_] != '\n') {
      ++counted_;
    }
  }
}

std::optional<unsigned char> ItemReader::NextChar() {
  FileEntry& entry = *selected_;
  if (entry.end_of_data) return std::nullopt;
  if (entry.position >= entry.count) {
    // The work for one item is bounded by what is read for it, which costs nothing per byte.
    if (read_for_item_ >= kItemLookLimit) RaiseError(ErrorCode::OutOfStringSpace);
    CountLines();  // before the block's bytes give way to the next
    const bool filled = files_.FillBuffer(entry);
    counted_ = 0;
    if (!filled) {
      entry.end_of_data = true;
      return std::nullopt;
    }
    read_for_item_ += entry.count;
  }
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

// A CR ends the item; an LF right behind it belongs to the same line end.
void ItemReader::EndAfterCarriageReturn() {
  if (auto next = NextChar(); next && *next != kLf) PutBackChar();
}

// An LF ends the item as a CR does, for files written with LF line ends; a CR right behind
// it is consumed with it.
void ItemReader::EndAfterLineFeed() {
  if (auto next = NextChar(); next && *next != kCr) PutBackChar();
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
      if (*byte != kNul) Keep(value, *byte, limit);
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
          value.append(spaces, ' ');
          spaces = 0;
        }
        Keep(value, *byte, limit);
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
  std::string value;
  read_for_item_ = 0;
  CountLines();  // what an item that failed had taken
  item_lines_ = Lines{};
  item_lines_of_kind_ = Lines{};
  {
    // Memory that runs out while the text grows is the string space running out.
    const OutOfStringSpaceScope growing;
    Collect(value, limit);
  }
  CountLines();
  space_used_ = held + value.size();
  slot = std::move(value);
}

}  // namespace zephron

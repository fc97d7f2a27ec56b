#include "files/item_reader.h"

#include <new>

namespace zephron {

namespace {

constexpr unsigned char kSpace = 32;
constexpr unsigned char kComma = 44;
constexpr unsigned char kQuote = 34;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kNul = 0;
constexpr unsigned char kEndOfData = 26;

// The value of an item from the text collected for it.
std::string FormValue(const std::string& text) {
  std::size_t start = text.find_first_not_of("\x20\x09\x0a");
  if (start == std::string::npos) return {};
  if (static_cast<unsigned char>(text[start]) == kQuote) {
    std::size_t close = text.find('"', start + 1);
    return text.substr(start + 1, close == std::string::npos ? std::string::npos
                                                            : close - start - 1);
  }
  std::size_t end = text.find_last_not_of(' ');
  return text.substr(start, end + 1 - start);
}

}  // namespace

void ItemReader::BeginRead(int number) {
  FileEntry* entry = files_.FindFile(number);
  if (entry == nullptr) RaiseError(ErrorCode::BadFileNameOrNumber);
  if (entry->mode != FileMode::Input) RaiseError(ErrorCode::InputPastEndOfFile);
  selected_ = entry;
}

void ItemReader::EndRead() { selected_ = nullptr; }

std::optional<unsigned char> ItemReader::NextChar() {
  FileEntry& entry = *selected_;
  if (entry.end_of_data) return std::nullopt;
  if (entry.position >= entry.count && !files_.FillBuffer(entry)) {
    entry.end_of_data = true;
    return std::nullopt;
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

void ItemReader::Append(std::string& text, unsigned char byte, std::size_t limit) {
  if (text.size() >= limit) RaiseError(ErrorCode::OutOfStringSpace);
  text.push_back(static_cast<char>(byte));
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

void ItemReader::Collect(std::string& text, std::size_t limit) {
  std::optional<unsigned char> byte = NextChar();
  while (byte && *byte == kSpace) byte = NextChar();
  if (!byte) RaiseError(ErrorCode::InputPastEndOfFile);

  if (*byte == kQuote) {
    Append(text, kQuote, limit);
    for (;;) {
      byte = NextChar();
      if (!byte) return;
      if (*byte == kQuote) break;
      if (*byte != kNul) Append(text, *byte, limit);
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

  for (; byte; byte = NextChar()) {
    switch (*byte) {
      case kCr: return EndAfterCarriageReturn();
      case kLf: return EndAfterLineFeed();
      case kComma: return;
      case kNul: break;
      default: Append(text, *byte, limit);
    }
  }
}

void ItemReader::ReadStringItem(std::string& slot) {
  // The slot's old text is given up when the new one is stored, so it does not count.
  const std::size_t held = space_used_ - std::min(space_used_, slot.size());
  const std::size_t limit = kStringSpace - std::min(kStringSpace, held);
  std::string value;
  try {
    std::string text;
    Collect(text, limit);
    value = FormValue(text);
  } catch (const std::bad_alloc&) {
    RaiseError(ErrorCode::OutOfStringSpace);
  }
  space_used_ = held + value.size();
  slot = std::move(value);
}

}  // namespace zephron

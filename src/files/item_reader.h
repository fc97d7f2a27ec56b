// Comma- and line-delimited text items, taken in one forward pass from a file open for input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_table.h"

namespace zephron {

// All item text held at once stays below this; an item that would pass it fails at once
// with "Out of string space" instead of growing without bound.
// Only the text that is kept counts.
inline constexpr std::size_t kStringSpace = std::size_t{1} << 20;
// The bytes read for one item, the blanks and NULs that are dropped included. However little
// of a run without a delimiter would be kept, it ends here with "Out of string space": a file
// of zeros, or a device that never stops sending, takes bounded work.
inline constexpr std::size_t kItemLookLimit = std::size_t{4} << 20;

class ItemReader {
 public:
  explicit ItemReader(FileTable& files) : files_(files) {}

  // Selects the file open under `number` for a read request. Reads nothing. On failure it
  // raises: 52 when no file is open under the number, 62 when it is open for output.
  void BeginRead(int number);
  // Takes the next item of the selected file into `slot`, replacing what the slot held, and
  // leaves the file at the byte after the item's delimiter. On failure it raises: 62 when
  // the data ends before the item begins, 14 when the item outgrows the string space or the
  // work per item, else the number for the file system's refusal of a read. The slot is
  // then as it was.
  void ReadStringItem(std::string& slot);
  // Ends the request; the file stays where the last item ended. Raises nothing.
  void EndRead();

  // Text held in slots filled by this reader.
  std::size_t StringSpaceUsed() const { return space_used_; }

  // From here to the end of the request, the selected file's lines are counted for
  // LastItemLines, from where the file stood when its counting began (its start, for a file
  // counted from its first item): told apart up to `last_line`, every line behind it counting
  // as the one after it. Only what is counted costs anything. Raises nothing.
  void CountLinesUpTo(std::size_t last_line);
  // The lines of the file, counted from 1, that the last item read lay on: from the line of
  // its first byte (blanks before it included) to that of the last byte taken for it, the
  // delimiter that ended it included; {0, 0} when they were not counted. A line end belongs
  // to the line it ends, whether it ends an item or stands inside quotation marks. Lines are
  // counted at every line end (CR LF, LF CR, CR or LF) for LastItemLines, and only at the
  // kind the file's first line ends in for LastItemLinesOfFirstKind.
  struct Lines {
    std::size_t first = 0;
    std::size_t last = 0;
    bool Hold(std::size_t line) const { return first <= line && line <= last; }
  };
  Lines LastItemLines() const { return item_lines_; }
  Lines LastItemLinesOfFirstKind() const { return item_lines_of_kind_; }

 private:
  // True with a byte in the buffer, which is refilled when it is used up; false at the end.
  [[gnu::always_inline]] bool Buffered() {
    return (!selected_->end_of_data && selected_->position < selected_->count) || Refill();
  }
  bool Refill();
  std::optional<unsigned char> NextChar();
  void PutBackChar();
  // Inline in ReadStringItem, its one caller, which it saves a call per item.
  [[gnu::always_inline]] std::optional<std::string_view> TakeWholeItem(std::size_t limit);
  void Collect(std::string& value, std::size_t limit);
  void Keep(std::string& value, unsigned char byte, std::size_t limit);
  template <unsigned char kEnds>
  std::string_view TakeRun();
  void KeepText(std::string& value, std::string_view text, std::size_t limit);
  void EndAfterCarriageReturn();
  void EndAfterLineFeed();
  bool EndsUnquoted(unsigned char byte);
  // Called around every item: inline, as most calls find nothing new to count.
  [[gnu::always_inline]] void CountLines() {
    if (count_up_to_ != 0 && counted_ < selected_->position) CountNewLines();
  }
  void CountNewLines();
  void CountWholeItemLines(std::string_view text);

  FileTable& files_;
  FileEntry* selected_ = nullptr;
  std::size_t space_used_ = 0;
  std::size_t read_for_item_ = 0;  // bytes read from the file for the item in hand
  std::size_t count_up_to_ = 0;    // the last line told apart; 0: lines are not counted
  std::size_t counted_ = 0;        // the buffer's bytes before this are in the line count
  Lines item_lines_;
  Lines item_lines_of_kind_;
};

}  // namespace zephron

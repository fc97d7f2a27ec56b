// The item reader: comma- and line-delimited text items, read in one forward pass from a file
// open for input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_table.h"

namespace zephron {

// The most item text the reader's slots may hold at once; only the text kept in slots counts.
// An item that would go past it fails at once with "Out of string space" instead of growing
// without bound.
inline constexpr std::size_t kStringSpace = std::size_t{1} << 20;
// The most bytes read for one item, counting the blanks and NULs that are dropped. Reading
// stops there with "Out of string space" however little of the item would be kept, so that a
// file of zeros, or a device that never stops sending, takes bounded work.
inline constexpr std::size_t kItemLookLimit = std::size_t{4} << 20;

class ItemReader {
 public:
  explicit ItemReader(FileTable& files) : files_(files) {}

  // Selects the file open under `number` for a read request. Reads nothing. On failure it
  // raises 52 when no file is open under the number, 62 when it is open for output.
  void BeginRead(int number);
  // Reads the next item of the selected file into `slot`, replacing what the slot held. On
  // success the file stands at the byte after the item's delimiter. On failure it raises 62
  // when the data ends before the item begins, 14 when the item outgrows the string space or
  // kItemLookLimit, else the number for the file system's refusal of a read; the slot is
  // then unchanged.
  void ReadStringItem(std::string& slot);
  // Ends the read request; the file stays where the last item ended. Raises nothing.
  void EndRead();

  // The bytes of text held in the slots this reader filled.
  std::size_t StringSpaceUsed() const { return space_used_; }

  // From now to the end of the request, counts the selected file's lines for LastItemLines,
  // from where the file stood when counting began (its start, when counting begins before
  // the first item). Lines up to `last_line` are told apart; every line after it counts as
  // `last_line` + 1. Only a file whose lines are counted pays for it. Raises nothing.
  void CountLinesUpTo(std::size_t last_line);
  // The lines of the file, numbered from 1, that the last item read lay on: from the line of
  // its first byte (the blanks before it included) to the line of the last byte read for it
  // (the delimiter that ended it included); {0, 0} when lines were not counted. A line end
  // belongs to the line it ends, whether it ends an item or stands inside quotation marks.
  // LastItemLines counts a line at every line end (CR LF, LF CR, CR or LF);
  // LastItemLinesOfFirstKind only at the kind of line end the file's first line ends with.
  struct Lines {
    std::size_t first = 0;
    std::size_t last = 0;
    bool Hold(std::size_t line) const { return first <= line && line <= last; }
  };
  Lines LastItemLines() const { return item_lines_; }
  Lines LastItemLinesOfFirstKind() const { return item_lines_of_kind_; }

 private:
  // True when a byte is in the buffer, refilling it when it is used up; false at the end.
  [[gnu::always_inline]] bool Buffered() {
    return (!selected_->end_of_data && selected_->position < selected_->count) || Refill();
  }
  bool Refill();
  std::optional<unsigned char> NextChar();
  void PutBackChar();
  // Inlined into ReadStringItem, its only caller, to save a call per item.
  [[gnu::always_inline]] std::optional<std::string_view> TakeWholeItem(std::size_t limit);
  void Collect(std::string& value, std::size_t limit);
  void Keep(std::string& value, unsigned char byte, std::size_t limit);
  template <unsigned char kEnds>
  std::string_view TakeRun();
  void KeepText(std::string& value, std::string_view text, std::size_t limit);
  void EndAfterCarriageReturn();
  void EndAfterLineFeed();
  bool EndsUnquoted(unsigned char byte);
  // Called before and after every item; inlined, as most calls find nothing new to count.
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

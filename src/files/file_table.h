// Files open under numbers 1 to 255, each with its mode, handle and block buffer.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "files/file_name.h"
#include "files/file_system.h"

namespace zephron {

enum class FileMode { Input, Output };
enum class FileKind { Disk, Device };

inline constexpr std::size_t kBlockSize = 512;
inline constexpr int kMaxFileNumber = 255;

// The record length of an open: nullopt is the default, a 512-byte block.
using RecordLength = std::optional<long>;
inline constexpr RecordLength kDefaultRecordLength = std::nullopt;

// The line ends among the input taken so far, counted two ways: at every CR LF, LF CR, CR or
// LF, as items end; and only at the kind of line end that the file's first line ends in, so
// that a lone CR or LF inside a line of another kind moves no line.
struct LineCount {
  std::size_t every = 0;
  unsigned char open = 0;  // the CR or LF the next byte may pair with, else 0
  std::size_t of_kind = 0;
  unsigned char kind_first = 0;   // the first byte of that kind, 0 until one is seen
  unsigned char kind_second = 0;  // its second byte, 0 for a line end of one byte
  bool kind_known = false;        // decided by the byte behind the first line end's first
  bool kind_open = false;         // a first byte seen, its second may follow
};

// A file's block buffer: a block the table keeps beside the entry, or a longer one from the
// heap. Neither is filled when made: only the bytes put there are read.
class BlockBuffer {
 public:
  // The buffer, once: `size` bytes, at `block` where that is long enough.
  void Allocate(std::size_t size, char* block) {
    if (size > kBlockSize) {
      allocated_ = std::make_unique_for_overwrite<char[]>(size);
      block = allocated_.get();
    }
    bytes_ = block;
    size_ = size;
  }
  // Only the first `size` bytes used from here on.
  void Shorten(std::size_t size) { size_ = size; }
  char* data() { return bytes_; }
  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t index) { return bytes_[index]; }

 private:
  std::unique_ptr<char[]> allocated_;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

struct FileEntry {
  int number = 0;
  FileMode mode = FileMode::Input;
  Handle handle = -1;
  // As given to the open, or the spelling the file was found by, which differs in letter
  // case alone and so completes alike.
  std::string name;
  std::string completed_name;  // empty until FileTable::CompletedName makes it
  FileKind kind = FileKind::Disk;
  BlockBuffer buffer;        // its size is the block size
  std::size_t count = 0;     // bytes held (output) or placed by the last read (input)
  std::size_t position = 0;  // next byte to deliver (input)
  bool end_of_data = false;
  bool truncate_pending = false;
  LineCount lines;  // input: kept by the item reader
};

// Where an open for output stands when the file system refuses it.
enum class OutputStage { FirstOpen, Creation, SecondOpen };

// The failure numbers for file-system conditions, one function per situation.
ErrorCode InputOpenError(Condition condition);
ErrorCode OutputOpenError(OutputStage stage, Condition condition);
// A read, a write-out, a truncation or a close: a disk file reports an access error, a device
// an I/O error. A disk with no room is full whichever of them finds it (a file server may only
// find it at the close).
ErrorCode TransferError(Condition condition, FileKind kind);

class FileTable {
 public:
  explicit FileTable(FileSystem& fs) : fs_(fs), current_directory_(fs) {}
  // Gives back any handle still held, writing nothing; the end sequence closes files.
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Opens `name` under `number` for `mode`, with a buffer of `record_length` bytes (the
  // default: one block of kBlockSize). `name` may be spelt in any letter case; an output's
  // name and those of the files open beside it are completed (CompletedName) to find the
  // same file open twice.
  // On success the file is open under the number with an empty buffer. Output to a missing
  // file creates it empty; an existing one keeps its content until its first write-out,
  // which cuts it to zero first. Nothing of the file is read or written here.
  // On failure it raises and does not return: 52 for an empty name or a number outside 1 to
  // 255, 64 for a name that breaks the syntax or has a wild card in its last component, 55
  // for a number in use or, for output, a file open under another number, 5 for a record
  // length below 1, 68 for a device name ("LPT1:"), 7 when memory runs out, else the number
  // for the file system's refusal (InputOpenError, OutputOpenError). The table is then as it
  // was, and no handle is held; a file created before a refused second open stays, empty.
  void OpenFile(std::string_view name, int number, RecordLength record_length, FileMode mode);
  // The file open under `number`, or nullptr (also for numbers outside 1 to 255). Raises
  // nothing.
  FileEntry* FindFile(int number);
  // The full path of an open file's name, in upper case (CompleteName), which tells two open
  // files apart; made when first asked for, against the current directory, which the file
  // system is asked for once. Memory that runs out here is "Out of memory".
  const std::string& CompletedName(FileEntry& entry);
  // Closes the files open under these numbers; numbers with nothing open are passed over.
  // Each close writes out what an output file still holds, then gives the handle back.
  // On failure (the write-out or the giving back refused) it raises its number, with the
  // file given up first: its number is free and its handle gone, so the end's close-all goes
  // on with the others.
  void CloseFiles(std::initializer_list<int> numbers);
  // Closes every open file, as above, one after the other.
  void CloseFiles();
  // Writes out a file opened for output: the pending cut to zero, then the buffer, in one
  // write. The buffer is empty afterwards whatever happens, so a failed write-out is never
  // written again. On failure it raises: 61 when the file system takes fewer bytes than
  // offered, else the number for its refusal (TransferError).
  void FlushOutput(FileEntry& entry);
  // Refills an input entry's buffer with one system read from the file's position. True
  // with at least one byte in the buffer; false at the end of the file. On failure it
  // raises the number for the refusal (TransferError).
  bool FillBuffer(FileEntry& entry);

 private:
  // An open file: its entry and the block its buffer usually is, so that an open asks the
  // heap once. The entry is made as its members say, the block left unfilled.
  struct OpenFileSlot {
    FileEntry entry{};
    char block[kBlockSize];
  };

  void CloseOne(int number);
  // The place of a number from 1 to kMaxFileNumber, whether a file is open under it or not.
  std::unique_ptr<OpenFileSlot>& Slot(int number) {
    return entries_[static_cast<std::size_t>(number)];
  }
  ErrorCode WriteOut(FileEntry& entry);
  Condition OpenExisting(std::string& name, FileMode mode, Handle& handle);

  FileSystem& fs_;
  CurrentDirectory current_directory_;
  std::array<std::unique_ptr<OpenFileSlot>, kMaxFileNumber + 1> entries_{};
  // The files open in it: the scans of the table stop when they have passed them all.
  std::size_t open_count_ = 0;
};

}  // namespace zephron

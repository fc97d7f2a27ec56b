// The file table: the files open under numbers 1 to 255, each with its mode, its file-system
// handle and its block buffer. It alone calls the file system and turns the conditions it
// answers into failure numbers.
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

// The buffer length asked for at an open; nullopt asks for the default, one block of
// kBlockSize bytes.
using RecordLength = std::optional<long>;
inline constexpr RecordLength kDefaultRecordLength = std::nullopt;

// The item reader's count of the line ends in the input read so far, kept in two ways: `every`
// counts each CR LF, LF CR, CR or LF, as items end at them; `of_kind` counts only the kind of
// line end that the file's first line ends with, so that a lone CR or LF inside a line of
// another kind does not count as a new line.
struct LineCount {
  std::size_t every = 0;
  unsigned char open = 0;  // the CR or LF that the next byte may pair with, else 0
  std::size_t of_kind = 0;
  unsigned char kind_first = 0;   // the first byte of that kind, 0 until one is seen
  unsigned char kind_second = 0;  // its second byte, 0 for a line end of one byte
  bool kind_known = false;        // set by the byte after the first line end's first byte
  bool kind_open = false;         // the first byte was seen, the second may follow
};

// A file's buffer: the block the table allocates with the entry, or, for a longer record
// length, an array of its own from the heap. Neither is cleared when allocated: only bytes
// written into it are ever read.
class BlockBuffer {
 public:
  // Sets up the buffer, once: `size` bytes, at `block` when `size` fits in a block, else on
  // the heap. Memory that runs out raises 7 through the allocator's failure hook.
  void Allocate(std::size_t size, char* block) {
    if (size > kBlockSize) {
      allocated_ = std::make_unique_for_overwrite<char[]>(size);
      block = allocated_.get();
    }
    bytes_ = block;
    size_ = size;
  }
  // From here on only the first `size` bytes are used.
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
  // The name as given to the open, or the name the file was found under, which differs from
  // it in letter case only and so gives the same full name.
  std::string name;
  std::string completed_name;  // empty until FileTable::CompletedName fills it in
  FileKind kind = FileKind::Disk;
  BlockBuffer buffer;             // its size is the record length
  std::size_t count = 0;          // output: bytes in the buffer; input: bytes the last read placed
  std::size_t position = 0;       // input: the next byte to hand out
  bool end_of_data = false;       // input: the end of the file, or byte 26 on a disk, was reached
  bool truncate_pending = false;  // output: the file is truncated at its first write-out
  LineCount lines;                // input: kept by the item reader
};

// The call of an open for output that the file system refused: the open of an existing file,
// the creation of a missing one, or the open of the file just created.
enum class OutputStage { FirstOpen, Creation, SecondOpen };

// The failure number for a condition the file system answered, one function per kind of
// call. An open for input that is refused for a reason not listed is 53 (File not found); an
// open for output, 67 (Too many files).
ErrorCode InputOpenError(Condition condition);
ErrorCode OutputOpenError(OutputStage stage, Condition condition);
// A read, a write-out, a truncation or a close: a disk file reports an access error, a device
// an I/O error. A disk with no room is full whichever of them finds it (a file server may only
// find it at the close).
ErrorCode TransferError(Condition condition, FileKind kind);

class FileTable {
 public:
  explicit FileTable(FileSystem& fs) : fs_(fs), current_directory_(fs) {}
  // Closes any handle still open, without writing out buffers: files are closed by the end
  // sequence's close-all, and only a test sees this destructor run.
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Opens the file `name` under `number` for `mode`, with a buffer of `record_length` bytes
  // (by default one block of kBlockSize). Where names have letter case and no file has
  // exactly this name, the file is looked for under a name that differs in letter case only.
  // For output, the full names of the files already open (CompletedName) are compared with
  // this one, so that one file is never open twice.
  // On success the file is open under `number` with an empty buffer, and nothing of it has
  // been read or written. For output a missing file is created empty; an existing file keeps
  // its content until the first write-out truncates it.
  // On failure it raises and does not return: 52 for an empty name or a number outside 1 to
  // 255; 64 for a name that breaks the syntax or has a wildcard in its last component; 55 for
  // a number already in use or, for output, a file already open under another number; 5 for
  // a record length below 1; 68 for a device name ("LPT1:"); 7 when memory runs out; else the
  // number for the file system's condition (InputOpenError, OutputOpenError). The table is
  // then unchanged and no handle is open; a file created before a refused second open stays,
  // empty.
  void OpenFile(std::string_view name, int number, RecordLength record_length, FileMode mode);
  // Returns the file open under `number`, or nullptr when none is (also for a number outside
  // 1 to 255). Raises nothing.
  FileEntry* FindFile(int number);
  // Returns the full path of the open file's name in upper case (CompleteName), by which two
  // open files are told apart. It is computed on the first call, against the current
  // directory, which is asked of the file system once per table. Memory that runs out raises
  // 7.
  const std::string& CompletedName(FileEntry& entry);
  // Closes the files open under `numbers`; a number with no file open is skipped. Closing a
  // file writes out what an output file's buffer still holds, then closes its handle.
  // On failure (the write-out or the close refused) it raises that number, after the file is
  // already out of the table: its number is free and its handle closed, so the end's close-all
  // can go on with the other files.
  void CloseFiles(std::initializer_list<int> numbers);
  // Closes every open file, in the order of their numbers, as above.
  void CloseFiles();
  // Writes out a file open for output: first the pending truncation, then the buffer, in one
  // write. The buffer is empty afterwards whatever the outcome, so bytes of a failed write-out
  // are never written again. On failure it raises 61 when the file system takes fewer bytes
  // than offered, else the number for its condition (TransferError).
  void FlushOutput(FileEntry& entry);
  // Refills an input file's buffer with one read from the file's position. Returns true with
  // at least one byte in the buffer, false at the end of the file. On failure it raises the
  // number for the file system's condition (TransferError).
  bool FillBuffer(FileEntry& entry);

 private:
  // An open file: its entry and the block its buffer usually uses, allocated together so that
  // an open asks the heap once. The entry is initialised, the block is not.
  struct OpenFileSlot {
    FileEntry entry{};
    char block[kBlockSize];
  };

  void CloseOne(int number);
  // The table's element for a number from 1 to kMaxFileNumber, whether a file is open under
  // it or not.
  std::unique_ptr<OpenFileSlot>& Slot(int number) {
    return entries_[static_cast<std::size_t>(number)];
  }
  ErrorCode WriteOut(FileEntry& entry);
  Condition OpenExisting(std::string& name, FileMode mode, Handle& handle);

  FileSystem& fs_;
  CurrentDirectory current_directory_;
  std::array<std::unique_ptr<OpenFileSlot>, kMaxFileNumber + 1> entries_{};
  // The number of open files: a scan of the table stops once it has passed them all.
  std::size_t open_count_ = 0;
};

}  // namespace zephron

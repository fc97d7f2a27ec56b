// The line writer: lines of text ended by CR LF, appended to a file open for output through
// the file's buffer.
#pragma once

#include <string_view>

#include "files/file_table.h"

namespace zephron {

class LineWriter {
 public:
  explicit LineWriter(FileTable& files) : files_(files) {}

  // Selects the file open under `number` for a write request. Writes nothing. On failure it
  // raises 52 when no file is open under the number, 54 when it is open for input.
  void BeginWrite(int number);
  // Appends the bytes unchanged to the file's buffer; the request stays open. A full buffer
  // is written out when the next byte arrives. On failure (that write-out refused) it raises
  // as FileTable::FlushOutput does: the bytes of the failed write-out are lost, and those
  // written out before stay in the file.
  void WriteText(std::string_view piece);
  // Appends the bytes and CR LF, and ends the request. Fails as WriteText does.
  void WriteLine(std::string_view piece);

 private:
  void Append(std::string_view bytes);
  void AppendInPieces(std::string_view bytes);

  FileTable& files_;
  FileEntry* selected_ = nullptr;
};

}  // namespace zephron

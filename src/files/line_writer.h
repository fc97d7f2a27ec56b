// Lines of text, ended by CR LF, appended to a file open for output through its buffer.
#pragma once

#include <string_view>

#include "files/file_table.h"

namespace zephron {

class LineWriter {
 public:
  explicit LineWriter(FileTable& files) : files_(files) {}

  // Selects the file open under `number` for a write request. Writes nothing. On failure it
  // raises: 52 when no file is open under the number, 54 when it is open for input.
  void BeginWrite(int number);
  // Appends the bytes as they are; the request stays open. The bytes go to the file's
  // buffer, and a full buffer is written out when the next byte arrives. On failure (that
  // write-out refused) it raises as FileTable::FlushOutput does; the bytes of the failed
  // write-out are lost, those accepted before stay in the file.
  void WriteText(std::string_view piece);
  // Appends the bytes and CR LF, and ends the request; fails as WriteText.
  void WriteLine(std::string_view piece);

 private:
  void Append(std::string_view bytes);
  void AppendInPieces(std::string_view bytes);

  FileTable& files_;
  FileEntry* selected_ = nullptr;
};

}  // namespace zephron

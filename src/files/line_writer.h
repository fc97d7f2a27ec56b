// Lines of text, ended by CR LF, appended to a file open for output through its buffer.
#pragma once

#include <string_view>

#include "files/file_table.h"

namespace zephron {

class LineWriter {
 public:
  explicit LineWriter(FileTable& files) : files_(files) {}

  // Selects the file open under `number` for a write request. Writes nothing.
  void BeginWrite(int number);
  // Appends the bytes as they are; the request stays open.
  void WriteText(std::string_view piece);
  // Appends the bytes and CR LF, and ends the request.
  void WriteLine(std::string_view piece);

 private:
  void Append(std::string_view bytes);

  FileTable& files_;
  FileEntry* selected_ = nullptr;
};

}  // namespace zephron

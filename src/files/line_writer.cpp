#include "files/line_writer.h"

#include <algorithm>
#include <cstring>

namespace zephron {

namespace {
constexpr char kEndOfData = 26;
}  // namespace

void LineWriter::BeginWrite(int number) {
  FileEntry* entry = files_.FindFile(number);
  if (entry == nullptr) RaiseError(ErrorCode::BadFileNameOrNumber);
  if (entry->mode != FileMode::Output) RaiseError(ErrorCode::BadFileMode);
  selected_ = entry;
}

// The usual piece fits the disk file's buffer and is copied there at once.
void LineWriter::Append(std::string_view bytes) {
  FileEntry& entry = *selected_;
  if (entry.kind == FileKind::Disk && bytes.size() <= entry.buffer.size() - entry.count) {
    if (bytes.empty()) return;  // an empty view may point nowhere, which memcpy must not see
    std::memcpy(entry.buffer.data() + entry.count, bytes.data(), bytes.size());
    entry.count += bytes.size();
    return;
  }
  AppendInPieces(bytes);
}

void LineWriter::AppendInPieces(std::string_view bytes) {
  FileEntry& entry = *selected_;
  if (entry.kind == FileKind::Device) {
    for (char byte : bytes) {
      // A device would take byte 26 as the end of what it is sent.
      if (byte == kEndOfData) continue;
      if (entry.count == entry.buffer.size()) files_.FlushOutput(entry);
      entry.buffer[entry.count++] = byte;
    }
    return;
  }
  while (!bytes.empty()) {
    // The write-out comes when a byte arrives at a full buffer, not when it fills.
    if (entry.count == entry.buffer.size()) files_.FlushOutput(entry);
    const std::size_t span = std::min(bytes.size(), entry.buffer.size() - entry.count);
    std::memcpy(entry.buffer.data() + entry.count, bytes.data(), span);
    entry.count += span;
    bytes.remove_prefix(span);
  }
}

void LineWriter::WriteText(std::string_view piece) { Append(piece); }

void LineWriter::WriteLine(std::string_view piece) {
  Append(piece);
  // The line end, where it fits a disk file's buffer as it mostly does, is put there at once.
  FileEntry& entry = *selected_;
  if (entry.kind == FileKind::Disk && entry.buffer.size() - entry.count >= 2) {
    char* const end = entry.buffer.data() + entry.count;
    end[0] = '\r';
    end[1] = '\n';
    entry.count += 2;
  } else {
    Append("\r\n");
  }
  // A device gets the last byte of the request now rather than at the next request.
  if (selected_->kind == FileKind::Device) files_.FlushOutput(*selected_);
  selected_ = nullptr;
}

}  // namespace zephron

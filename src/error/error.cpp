/*
 * Maps failure codes to report text and passes a raised failure to the one installed handler
 * instead of throwing. SetFailureHandler must run before the first RaiseError, since without a
 * handler the process traps. Both share a single global handler.
 */
#include "error/error.h"

namespace zephron {

// Fewer rows than the array size would still compile and leave an empty row at the end, which
// ErrorText would then return for unknown codes.
const std::array<ErrorRow, 22> ErrorTable = {{
    {ErrorCode::IllegalFunctionCall, "Illegal function call"},
    {ErrorCode::OutOfMemory, "Out of memory"},
    {ErrorCode::OutOfStringSpace, "Out of string space"},
    {ErrorCode::DeviceTimeout, "Device timeout"},
    {ErrorCode::DeviceFault, "Device fault"},
    {ErrorCode::OutOfPaper, "Out of paper"},
    {ErrorCode::BadFileNameOrNumber, "Bad file name or number"},
    {ErrorCode::FileNotFound, "File not found"},
    {ErrorCode::BadFileMode, "Bad file mode"},
    {ErrorCode::FileAlreadyOpen, "File already open"},
    {ErrorCode::DeviceIoError, "Device I/O error"},
    {ErrorCode::DiskFull, "Disk full"},
    {ErrorCode::InputPastEndOfFile, "Input past end of file"},
    {ErrorCode::BadFileName, "Bad file name"},
    {ErrorCode::TooManyFiles, "Too many files"},
    {ErrorCode::DeviceUnavailable, "Device unavailable"},
    {ErrorCode::PermissionDenied, "Permission denied"},
    {ErrorCode::DiskNotReady, "Disk not ready"},
    {ErrorCode::DiskMediaError, "Disk-media error"},
    {ErrorCode::PathFileAccessError, "Path/File access error"},
    {ErrorCode::PathNotFound, "Path not found"},
    {ErrorCode::Unprintable, "Unprintable error"},
}};

std::string_view ErrorText(ErrorCode code) {
  for (const ErrorRow& row : ErrorTable) {
    if (row.code == code) return row.text;
  }
  // Code 6, for example, matches no row and gets the last one; so does None.
  return ErrorTable.back().text;
}

namespace {
FailureHandler g_handler;
}  // namespace

// The replaced handler is returned so that a caller can put it back later.
FailureHandler SetFailureHandler(FailureHandler handler) {
  const FailureHandler replaced = g_handler;
  g_handler = handler;
  return replaced;
}

void RaiseError(ErrorCode code) {
  if (g_handler.take != nullptr) g_handler.take(g_handler.context, code);
  // Nobody to end the run, or a handler that came back: going on would run the failed
  // operation past its failure.
  __builtin_trap();
}

// Nested scopes each restore the flag they found, so the answer stays OutOfStringSpace until the
// outermost one ends.
ErrorCode OutOfMemoryCode() {
  return OutOfStringSpaceScope::Alive() ? ErrorCode::OutOfStringSpace : ErrorCode::OutOfMemory;
}

}  // namespace zephron

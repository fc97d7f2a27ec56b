/*
 * Turns failure codes into report text and raises them as exceptions that carry the step under
 * way. SetFailureStep stores that step, RaiseError copies it into the Failure it throws, and
 * EndSequence::Run catches the Failure and prints its text and address. The step is one value
 * shared by the whole process, so it must be set before the work it describes.
 */
#include "console/error.h"

namespace zephron {

// The Unprintable row must stay last, because ErrorText falls back to the final row.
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
  return ErrorTable.back().text;
}

namespace {
std::uint16_t g_failure_step = 0;
}  // namespace

void SetFailureStep(std::uint16_t offset) { g_failure_step = offset; }
std::uint16_t CurrentFailureStep() { return g_failure_step; }

// The step is copied at the throw, so setting a new one afterwards does not change the address of
// a failure already caught.
void RaiseError(ErrorCode code) {
  throw Failure{code, FailureAddress{kFailureSegment, g_failure_step}};
}

}  // namespace zephron

// Failure numbers, their texts, and the one way a failure leaves the operation that met it.
// This folder depends on nothing: every layer may raise.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zephron {

// A failure number from 0 to 255. Any value of the underlying byte is valid; numbers
// without a row of their own report as "Unprintable error".
enum class ErrorCode : std::uint8_t {
  None = 0,
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
  Unprintable = 255,
};

struct ErrorRow {
  ErrorCode code;
  std::string_view text;
};

extern const std::array<ErrorRow, 22> ErrorTable;

// The text of the row for `code`, or the text of row 255 when it has none.
std::string_view ErrorText(ErrorCode code);

// The two numbers a report prints as "SSSS:OOOO". The first is fixed; the second names
// the step of the run that was under way.
struct FailureAddress {
  std::uint16_t segment;
  std::uint16_t offset;
};

inline constexpr std::uint16_t kFailureSegment = 0x1000;

// Takes a failure to the end of the run: `take` is called with `context` and the code. It
// must not return: it reports, ends the run and ends the process (a test's handler ends the
// statement under test instead).
struct FailureHandler {
  void (*take)(void* context, ErrorCode code) = nullptr;
  void* context = nullptr;
};

// Makes `handler` the one that RaiseError calls, and returns the one it replaces. The end
// of the run sets itself here, with itself as the context, when the run starts.
FailureHandler SetFailureHandler(FailureHandler handler);

// Ends the operation in hand with `code`. It never returns: the failure goes to the end of
// the run, which reports it, closes what is open, puts the console back and ends the process.
[[noreturn]] void RaiseError(ErrorCode code);

// The number that memory running out is reported with: "Out of string space" while an
// item's text grows (an OutOfStringSpaceScope is alive), "Out of memory" otherwise.
ErrorCode OutOfMemoryCode();

// Inline, as one item after another opens and closes one.
class OutOfStringSpaceScope {
 public:
  OutOfStringSpaceScope() : outer_(alive_) { alive_ = true; }
  ~OutOfStringSpaceScope() { alive_ = outer_; }
  OutOfStringSpaceScope(const OutOfStringSpaceScope&) = delete;
  OutOfStringSpaceScope& operator=(const OutOfStringSpaceScope&) = delete;

  static bool Alive() { return alive_; }

 private:
  static inline bool alive_ = false;
  bool outer_;
};

}  // namespace zephron

// The one end of every run: the failure report, the end actions, the key prompt, the console
// put back and the end of the process. RaiseError leads here from anywhere below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string_view>

#include "console/console_services.h"
#include "error/error.h"

namespace zephron {

inline constexpr std::string_view ModuleName = "ZEPHRON ";
inline constexpr std::string_view kKeyPrompt = "Hit any key to return to system";

// The report line for a failure, CR LF before and after it, in storage of its own: the end
// must not need the heap, which may be what ran out.
class FailureReport {
 public:
  FailureReport(ErrorCode code, FailureAddress address);
  std::string_view View() const { return {bytes_, size_}; }

 private:
  char bytes_[96];
  std::size_t size_ = 0;
};

// Ends the process with `exit_code`. It does not return (a test's own exit ends the test's
// statement instead); the platform's process layer gives the real one.
using ExitFunction = void (*)(int exit_code);

class EndSequence {
 public:
  // From here until the end, every RaiseError comes to this end, and so does memory that
  // runs out. `end_step` is the failure address offset of failures in the end actions.
  EndSequence(ConsoleServices& console, ExitFunction exit, std::uint16_t end_step);
  // Only a test sees this: the process ends inside the end. Puts back the failure handler
  // that was there before.
  ~EndSequence();
  EndSequence(const EndSequence&) = delete;
  EndSequence& operator=(const EndSequence&) = delete;

  // Appends an action that every end of the run performs, in the order added. There is room
  // for kMaxEndActions, kept in place so that the run's start asks nothing of the heap; one
  // more is a fault of the program, which ends the run with an unprintable error.
  static constexpr std::size_t kMaxEndActions = 4;
  void AddEndAction(std::function<void()> action);

  // The step of the run now under way: a failure raised from here on carries its address.
  void SetStep(std::uint16_t offset) { step_ = offset; }
  // The address's first number: where the system loaded the code, on a system that says.
  void SetSegment(std::uint16_t segment) { segment_ = segment; }

  // The normal end: end actions, console back, exit code 0.
  [[noreturn]] void EndRun();
  // The end after a failure: the report, then the end as for EndRun with the prompt at a
  // console. A failure inside an end action comes here again, is reported, and the end
  // actions start over with what is still open.
  [[noreturn]] void Fail(ErrorCode code);

  ErrorCode EndReason() const { return end_reason_; }

 private:
  [[noreturn]] void Finish();
  // RaiseError's way here: `end` is the EndSequence that set itself as the handler.
  [[noreturn]] static void TakeFailure(void* end, ErrorCode code);

  ConsoleServices& console_;
  ExitFunction exit_;
  std::uint16_t end_step_;
  std::uint16_t step_ = 0;
  std::uint16_t segment_ = kFailureSegment;
  std::array<std::function<void()>, kMaxEndActions> end_actions_;
  std::size_t end_action_count_ = 0;
  ErrorCode end_reason_ = ErrorCode::None;
  FailureHandler replaced_handler_;
  std::new_handler replaced_new_handler_;
  std::terminate_handler replaced_terminate_;
};

}  // namespace zephron

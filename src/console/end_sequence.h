// The one end of every run: the failure report, the end actions, the key prompt and the
// console put back. A failure raised anywhere below reaches this and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_services.h"
#include "console/error.h"

namespace zephron {

inline constexpr std::string_view ModuleName = "ZEPHRON ";
inline constexpr std::string_view kKeyPrompt = "Hit any key to return to system";

// The report line for a failure, CR LF before and after it.
std::string FormatFailureReport(ErrorCode code, FailureAddress address);

// Thrown by EndRun: the run is over without a failure.
struct RunEnded {};

// The normal end of the run. Never returns.
[[noreturn]] void EndRun();

class EndSequence {
 public:
  // `end_step` is the failure address offset of failures raised by the end actions.
  EndSequence(ConsoleServices& console, std::uint16_t end_step)
      : console_(console), end_step_(end_step) {}

  // Appends an action that every end of the run performs, in the order added.
  void AddEndAction(std::function<void()> action);

  // Runs `run` to its end (EndRun, a raised failure, or its return) and then the end
  // sequence. Returns the exit code, which is always 0.
  int Run(const std::function<void()>& run);

  ErrorCode EndReason() const { return end_reason_; }

 private:
  void Report(const Failure& failure);

  ConsoleServices& console_;
  std::uint16_t end_step_;
  std::vector<std::function<void()>> end_actions_;
  ErrorCode end_reason_ = ErrorCode::None;
};

}  // namespace zephron

#include "console/end_sequence.h"

#include <new>

namespace zephron {

namespace {

void AppendHex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

Failure AsFailure(ErrorCode code) {
  return Failure{code, FailureAddress{kFailureSegment, CurrentFailureStep()}};
}

}  // namespace

std::string FormatFailureReport(ErrorCode code, FailureAddress address) {
  std::string line = "\r\n";
  line += ErrorText(code);
  line += " in ";
  line += "module ";
  line += ModuleName;
  line += " at address ";
  AppendHex4(line, address.segment);
  line += ':';
  AppendHex4(line, address.offset);
  line += "\r\n";
  return line;
}

void EndRun() { throw RunEnded{}; }

void EndSequence::AddEndAction(std::function<void()> action) {
  end_actions_.push_back(std::move(action));
}

void EndSequence::Report(const Failure& failure) {
  end_reason_ = failure.code;
  console_.ConsoleWrite(FormatFailureReport(failure.code, failure.address));
}

int EndSequence::Run(const std::function<void()>& run) {
  // The only catch of the run. Anything that is not one of our failures is still reported
  // and ended in the same way, so that no way out leaves a file open or the console changed.
  try {
    run();
    end_reason_ = ErrorCode::None;
  } catch (const RunEnded&) {
    end_reason_ = ErrorCode::None;
  } catch (const Failure& failure) {
    Report(failure);
  } catch (const std::bad_alloc&) {
    Report(AsFailure(ErrorCode::OutOfMemory));
  } catch (...) {
    Report(AsFailure(ErrorCode::Unprintable));
  }

  SetFailureStep(end_step_);
  // A failure inside the end actions is reported and the actions start again with what is
  // still open; each close gives its file up before it raises, so this ends.
  for (bool done = false; !done;) {
    try {
      for (const auto& action : end_actions_) action();
      done = true;
    } catch (const Failure& failure) {
      Report(failure);
    } catch (const std::bad_alloc&) {
      Report(AsFailure(ErrorCode::OutOfMemory));
    }
  }

  if (end_reason_ != ErrorCode::None && console_.ConsoleIsInteractive()) {
    // The prompt's line end goes out with it, in one write, as the report does.
    std::string prompt = "\r\n";
    prompt += kKeyPrompt;
    console_.ConsoleWrite(prompt);
    console_.WaitKey();
    console_.ConsoleNewLine();
  }
  console_.ConsoleRestore();
  return 0;
}

}  // namespace zephron

#include "app/end_sequence.h"

#include <exception>
#include <new>

namespace zephron {

namespace {

// The allocator's failure hook: memory that runs out is a failure like any other.
void NoMemory() { RaiseError(OutOfMemoryCode()); }

// Anything the runtime cannot hand on still ends as a failure of the run, with its report,
// and leaves no file open and no console changed.
[[noreturn]] void Stray() { RaiseError(ErrorCode::Unprintable); }

class Appender {
 public:
  Appender(char* bytes, std::size_t capacity, std::size_t& size)
      : bytes_(bytes), capacity_(capacity), size_(size) {}
  void Add(std::string_view text) {
    for (char c : text) {
      if (size_ < capacity_) bytes_[size_++] = c;
    }
  }
  void AddHex4(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
      const char digit[1] = {kDigits[(value >> shift) & 0xF]};
      Add({digit, 1});
    }
  }

 private:
  char* bytes_;
  std::size_t capacity_;
  std::size_t& size_;
};

}  // namespace

FailureReport::FailureReport(ErrorCode code, FailureAddress address) {
  Appender line(bytes_, sizeof bytes_, size_);
  line.Add("\r\n");
  line.Add(ErrorText(code));
  line.Add(" in ");
  line.Add("module ");
  line.Add(ModuleName);
  line.Add(" at address ");
  line.AddHex4(address.segment);
  line.Add(":");
  line.AddHex4(address.offset);
  line.Add("\r\n");
}

EndSequence::EndSequence(ConsoleServices& console, ExitFunction exit, std::uint16_t end_step)
    : console_(console),
      exit_(exit),
      end_step_(end_step),
      replaced_handler_(SetFailureHandler({&EndSequence::TakeFailure, this})),
      replaced_new_handler_(std::set_new_handler(NoMemory)),
      replaced_terminate_(std::set_terminate(Stray)) {}

EndSequence::~EndSequence() {
  std::set_terminate(replaced_terminate_);
  std::set_new_handler(replaced_new_handler_);
  SetFailureHandler(replaced_handler_);
}

void EndSequence::TakeFailure(void* end, ErrorCode code) {
  static_cast<EndSequence*>(end)->Fail(code);
}

void EndSequence::AddEndAction(std::function<void()> action) {
  if (end_action_count_ == kMaxEndActions) RaiseError(ErrorCode::Unprintable);
  end_actions_[end_action_count_++].swap(action);
}

void EndSequence::EndRun() {
  end_reason_ = ErrorCode::None;
  Finish();
}

void EndSequence::Fail(ErrorCode code) {
  end_reason_ = code;
  const FailureReport report(code, FailureAddress{segment_, step_});
  console_.ConsoleWrite(report.View());
  Finish();
}

// A failure in an end action does not return here: it is reported and this starts again
// from the first action, with the files still open. Each close takes its file out of the
// table before it raises, so this ends.
void EndSequence::Finish() {
  step_ = end_step_;
  for (std::size_t i = 0; i < end_action_count_; ++i) end_actions_[i]();

  if (end_reason_ != ErrorCode::None && console_.ConsoleIsInteractive()) {
    // The prompt's line end goes out with it, in one write, as the report does.
    char prompt[2 + kKeyPrompt.size()] = {'\r', '\n'};
    for (std::size_t i = 0; i < kKeyPrompt.size(); ++i) prompt[2 + i] = kKeyPrompt[i];
    console_.ConsoleWrite({prompt, sizeof prompt});
    console_.WaitKey();
    console_.ConsoleNewLine();
  }
  console_.ConsoleRestore();
  exit_(0);
  // An exit that came back: nothing of the run is left to go back to.
  __builtin_trap();
}

}  // namespace zephron

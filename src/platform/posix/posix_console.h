// The console seam on a POSIX terminal: the screen through /dev/tty, text through fd 1,
// keys from fd 0.
#pragma once

#include <csignal>

#include "console/console.h"

namespace zephron {

class PosixConsole final : public Console {
 public:
  PosixConsole() = default;
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  bool StdinIsConsole() override;
  bool StdoutIsConsole() override;
  void IgnoreBreak() override;
  void RestoreBreak() override;
  bool ClearDisplay() override;
  void RestoreDisplay() override;
  bool BeginKeyWait() override;
  void EndKeyWait() override;
  void Sleep(std::uint32_t ms) override;
  void DiscardInput() override;
  bool ReadKey(std::uint32_t ms) override;
  bool InputArrives(std::uint32_t ms) override;
  std::uint32_t NowMs() override;
  void Write(std::string_view bytes) override;

 private:
  int tty_ = -1;
  bool break_saved_ = false;
  struct sigaction saved_break_ {};
};

}  // namespace zephron

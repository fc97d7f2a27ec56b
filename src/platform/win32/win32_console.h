// The console seam on Windows: the screen through CONOUT$ and the console API, text through
// the standard output handle, keys from the standard input console.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace zephron {

// Whether the console control handler of the run takes an event, so that it does not end
// the process: Ctrl+C and Ctrl+Break do not; closing the window, a logoff or a shutdown go on
// as usual. Wine delivers no Ctrl+Break to a test, so the decision is its own function.
bool HoldsOffBreak(std::uint32_t event);

class Win32Console final : public Console {
 public:
  Win32Console() = default;
  ~Win32Console() override;
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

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
  void* screen_ = nullptr;  // CONOUT$, while the display is cleared
  std::uint16_t found_attribute_ = 0;
  std::uint32_t found_cursor_size_ = 0;
  bool found_cursor_visible_ = true;
  bool break_held_ = false;
  bool key_mode_ = false;               // standard input is a console in key mode
  std::uint32_t found_input_mode_ = 0;  // and this is the mode it had before
  std::uint16_t answering_key_ = 0;     // the virtual key that answered the prompt,
  bool answering_key_held_ = false;     // whose release has not been seen yet
};

}  // namespace zephron

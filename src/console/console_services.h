// The few console operations of the run: start, clear, report output, key wait, restore.
#pragma once

#include <chrono>
#include <string_view>

#include "console/console.h"

namespace zephron {

struct ConsoleState {
  bool OutputRedirected = false;
  bool InputRedirected = false;
  bool ScreenInUse = false;
};

// Whether the end of the run may ask for a key: only with a person at the console.
constexpr bool ShowsKeyPrompt(bool input_redirected, bool output_redirected) {
  return !input_redirected && !output_redirected;
}

inline constexpr std::chrono::milliseconds kKeyWaitPause{200};

class ConsoleServices {
 public:
  explicit ConsoleServices(Console& console) : console_(console) {}

  // Takes the console facts and switches the break key off until ConsoleRestore.
  void ConsoleStart();
  void ClearScreen();
  void ConsoleWrite(std::string_view text);
  void ConsoleNewLine();
  bool ConsoleIsInteractive() const;
  void WaitKey();
  // Cursor and rendition back where the screen was used, then the break key.
  void ConsoleRestore();

  const ConsoleState& State() const { return state_; }

 private:
  Console& console_;
  ConsoleState state_;
  bool started_ = false;
  bool display_cleared_ = false;
};

}  // namespace zephron

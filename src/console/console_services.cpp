#include "console/console_services.h"

namespace zephron {

void ConsoleServices::ConsoleStart() {
  state_.OutputRedirected = !console_.StdoutIsConsole();
  state_.InputRedirected = !console_.StdinIsConsole();
  console_.IgnoreBreak();
  started_ = true;
}

void ConsoleServices::ClearScreen() {
  state_.ScreenInUse = true;
  display_cleared_ = console_.ClearDisplay() || display_cleared_;
}

void ConsoleServices::ConsoleWrite(std::string_view text) {
  if (!text.empty()) console_.Write(text);
}

void ConsoleServices::ConsoleNewLine() { ConsoleWrite("\r\n"); }

bool ConsoleServices::ConsoleIsInteractive() const {
  return ShowsKeyPrompt(state_.InputRedirected, state_.OutputRedirected);
}

void ConsoleServices::WaitKey() { console_.WaitKey(kKeyWaitPause); }

void ConsoleServices::ConsoleRestore() {
  if (state_.ScreenInUse && display_cleared_) console_.RestoreDisplay();
  if (started_) console_.RestoreBreak();
  started_ = false;
}

}  // namespace zephron

#include "console/console_services.h"

namespace zephron {

void ConsoleServices::ConsoleStart() {
  state_.OutputRedirected = !console_.StdoutIsConsole();
  state_.InputRedirected = !console_.StdinIsConsole();
  console_.IgnoreBreak();
  started_ = true;
}

void ConsoleServices::ClearScreen() {
  state_.ScreenInUse = console_.ClearDisplay() || state_.ScreenInUse;
}

void ConsoleServices::ConsoleWrite(std::string_view text) {
  if (!text.empty()) console_.Write(text);
}

void ConsoleServices::ConsoleNewLine() { ConsoleWrite("\r\n"); }

bool ConsoleServices::ConsoleIsInteractive() const {
  return ShowsKeyPrompt(state_.InputRedirected, state_.OutputRedirected);
}

void ConsoleServices::WaitKey() {
  const bool keys = console_.BeginKeyWait();
  console_.Sleep(kKeyWaitPause);
  // Keys typed before the prompt and during the pause do not answer it.
  if (keys) console_.DiscardInput();
  // Nobody may be left to answer: the wait ends by itself. The clock may wrap round.
  const std::uint32_t asked = console_.NowMs();
  for (;;) {
    const std::uint32_t spent = console_.NowMs() - asked;
    if (spent >= longest_key_wait_ || console_.ReadKey(longest_key_wait_ - spent)) break;
  }
  if (!keys) return;
  // The rest of the key, over a network the bytes of an arrow key or a paste in several
  // pieces, must not reach whoever reads the input after us.
  const std::uint32_t start = console_.NowMs();
  for (;;) {
    console_.DiscardInput();
    const std::uint32_t spent = console_.NowMs() - start;
    if (spent >= kLongestDiscard) break;
    const std::uint32_t left = kLongestDiscard - spent;
    if (!console_.InputArrives(left < kQuietAfterKey ? left : kQuietAfterKey)) break;
  }
  console_.EndKeyWait();
}

void ConsoleServices::ConsoleRestore() {
  if (state_.ScreenInUse) console_.RestoreDisplay();
  if (started_) console_.RestoreBreak();
  started_ = false;
}

}  // namespace zephron

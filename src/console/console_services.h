// The few console operations of the run: start, clear, report output, key wait, restore.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace zephron {

struct ConsoleState {
  bool OutputRedirected = false;
  bool InputRedirected = false;
  // The clear has reached a display, which the restore then puts back.
  bool ScreenInUse = false;
};

// Whether the end of the run may ask for a key: only with a person at the console.
constexpr bool ShowsKeyPrompt(bool input_redirected, bool output_redirected) {
  return !input_redirected && !output_redirected;
}

// The key wait, in milliseconds: the pause before typeahead is dropped, and after the key
// the quiet that ends it (a key or a paste that arrives in pieces is one key), waited for
// at most kLongestDiscard.
inline constexpr std::uint32_t kKeyWaitPause = 200;
inline constexpr std::uint32_t kQuietAfterKey = 50;
inline constexpr std::uint32_t kLongestDiscard = 1000;

// None of these raises or reports a failure: what the console does not take is lost, and
// what needs a terminal is skipped without one.
class ConsoleServices {
 public:
  explicit ConsoleServices(Console& console) : console_(console) {}

  // Takes the console facts and switches the break key off until ConsoleRestore.
  void ConsoleStart();
  // Blanks the display in light grey on black, cursor home and hidden until ConsoleRestore.
  // Sends nothing to standard output; does nothing where there is no display.
  void ClearScreen();
  // The bytes to standard output at once, unchanged; what it does not take is lost.
  void ConsoleWrite(std::string_view text);
  // CR LF, in the same way.
  void ConsoleNewLine();
  // True only when standard input and standard output are both the console.
  bool ConsoleIsInteractive() const;
  // A pause, every key typed so far dropped, then one key from standard input, unechoed;
  // the end of the input ends the wait too. What follows the key is dropped until the input
  // is quiet. Standard input's settings are as found afterwards.
  void WaitKey();
  // Cursor and rendition back where the screen was used, then the break key.
  void ConsoleRestore();

 private:
  Console& console_;
  ConsoleState state_;
  bool started_ = false;
};

}  // namespace zephron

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
// The key itself is waited for a minute at most. Under a BBS that gives its doors a
// pseudo-terminal the prompt is the caller's, and a caller who hung up, where the BBS lost
// track of him, would hold the node for ever; a minute is shorter than the few minutes a
// BBS lets an idle caller stay on line, and long enough for a sysop at the console to look
// up and read a one-line report.
inline constexpr std::uint32_t kLongestKeyWait = 60'000;

// None of these raises or reports a failure: what the console does not take is lost, and
// what needs a terminal is skipped without one.
class ConsoleServices {
 public:
  // `longest_key_wait` bounds WaitKey; only a test program gives another than the default.
  explicit ConsoleServices(Console& console, std::uint32_t longest_key_wait = kLongestKeyWait)
      : console_(console), longest_key_wait_(longest_key_wait) {}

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
  // the end of the input ends the wait too, and so does the longest key wait passing with
  // no key. What follows the key is dropped until the input is quiet. Standard input's
  // settings are as found afterwards.
  void WaitKey();
  // Cursor and rendition back where the screen was used, then the break key.
  void ConsoleRestore();

 private:
  Console& console_;
  std::uint32_t longest_key_wait_;
  ConsoleState state_;
  bool started_ = false;
};

}  // namespace zephron

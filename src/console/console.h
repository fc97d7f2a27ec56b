// The console seam: the terminal facts and acts that the console services build on.
// The POSIX implementation lives in src/platform; tests use a fake.
#pragma once

#include <chrono>
#include <string_view>

namespace zephron {

inline constexpr std::chrono::milliseconds kQuietAfterKey{50};
inline constexpr std::chrono::milliseconds kLongestDiscard{1000};

class Console {
 public:
  virtual ~Console() = default;

  // A terminal on the descriptor; files, pipes, /dev/null and sockets are not.
  virtual bool StdinIsConsole() = 0;
  virtual bool StdoutIsConsole() = 0;

  // Makes the break key (the terminal's interrupt) harmless, keeping what was there.
  virtual void IgnoreBreak() = 0;
  // Puts back what IgnoreBreak found.
  virtual void RestoreBreak() = 0;

  // Light grey on black, the whole visible display blanked, cursor at the top left and
  // hidden. Acts on the display, never on standard output; does nothing without one.
  // Returns whether a display was there to clear.
  virtual bool ClearDisplay() = 0;
  // Default rendition and a visible cursor again, on the display ClearDisplay used.
  virtual void RestoreDisplay() = 0;

  // Waits `pause`, discards every key typed so far, then reads one key from standard
  // input without echo, the interrupt key included. End of input ends the wait too.
  // What follows the key is discarded until the input has been quiet for kQuietAfterKey
  // (at most kLongestDiscard): a key or a paste that arrives in pieces is one key.
  // The terminal's settings are as found afterwards.
  virtual void WaitKey(std::chrono::milliseconds pause) = 0;

  // The bytes to standard output at once, in one write where the system allows it, so that
  // lines from several runs that share one output never mix. What standard output does not
  // take is lost.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace zephron

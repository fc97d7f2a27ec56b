// The console seam: the terminal facts and acts that the console services build on.
// Each system's implementation lives in src/platform; tests use a fake.
#pragma once

#include <cstdint>
#include <string_view>

namespace zephron {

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

  // The key wait's primitives. ConsoleServices::WaitKey strings them together; a system
  // gives only these. Durations and times are in milliseconds. None of them fails: what
  // goes wrong ends the step it is in, never the wait.
  //
  // The order: BeginKeyWait, Sleep, then, in key mode only, DiscardInput; ReadKey; then, in
  // key mode only, DiscardInput and InputArrives in turn, NowMs between, and EndKeyWait.

  // Standard input into key mode: each key is taken as it is typed, not echoed, the
  // interrupt, suspend and flow-control keys taken as keys too. True when standard input is
  // a console and its mode was changed: EndKeyWait then puts back what was found. False when
  // it is no console (a file, a pipe, nothing): nothing was changed, and ReadKey takes one
  // byte or the end of the input.
  virtual bool BeginKeyWait() = 0;
  // Standard input as BeginKeyWait found it. Called only after BeginKeyWait returned true.
  virtual void EndKeyWait() = 0;
  // Waits `ms`, whatever arrives meanwhile. Cannot fail.
  virtual void Sleep(std::uint32_t ms) = 0;
  // Drops every key typed and not yet read. Asked only in key mode.
  virtual void DiscardInput() = 0;
  // Waits at most `ms` for one key and takes it, unseen by anyone else. True when the wait is
  // over: a key was taken, or the input ended, hung up or failed, so that no key can come.
  // False when no key came within `ms`, or sooner when the wait was cut short (a signal, an
  // event that is no key): the caller asks again with the time that is left.
  virtual bool ReadKey(std::uint32_t ms) = 0;
  // Waits at most `ms` for input. True when input arrived, or when the input is not yet quiet
  // in the system's own sense (a key still held down where its release is an event); false
  // when it stayed quiet for that long, or when it can send nothing more (hung up, closed, an
  // error). Takes nothing from the input. Asked only in key mode.
  virtual bool InputArrives(std::uint32_t ms) = 0;
  // A clock that never goes back, in milliseconds from any start; it may wrap around.
  virtual std::uint32_t NowMs() = 0;

  // The bytes to standard output at once, in one write where the system allows it, so that
  // lines from several runs that share one output never mix. What standard output does not
  // take is lost.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace zephron

// The console seam: the facts about the terminal and the few operations on it that the
// console services build on. Each system implements it in src/platform; the tests use
// tests/support/fake_console.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace zephron {

class Console {
 public:
  virtual ~Console() = default;

  // True when standard input / standard output is a terminal (a console); a file, a pipe,
  // /dev/null or a socket is not.
  virtual bool StdinIsConsole() = 0;
  virtual bool StdoutIsConsole() = 0;

  // Makes the break key (the terminal's interrupt) do nothing, saving the setting it
  // replaces.
  virtual void IgnoreBreak() = 0;
  // Restores the setting IgnoreBreak saved.
  virtual void RestoreBreak() = 0;

  // Clears the whole visible display in light grey on black and moves the cursor to the top
  // left, hidden. Acts on the display itself, never on standard output. Returns true when
  // there was a display to clear, false (having done nothing) when there is none.
  virtual bool ClearDisplay() = 0;
  // Sets the default colours and shows the cursor again, on the display ClearDisplay used.
  virtual void RestoreDisplay() = 0;

  // The building blocks of the key wait, which ConsoleServices::WaitKey puts together; a
  // system provides only these. Durations and times are in milliseconds. None of them fails:
  // an error ends the call it happens in, never the wait.
  //
  // The order: BeginKeyWait, Sleep, then, in key mode only, DiscardInput; ReadKey; then, in
  // key mode only, DiscardInput and InputArrives in turn, NowMs between, and EndKeyWait.

  // Puts standard input into key mode: each key is read as it is typed, without echo, and the
  // interrupt, suspend and flow-control keys are read as keys too. Returns true when standard
  // input is a console and its mode was changed; EndKeyWait then restores it. Returns false
  // when it is not a console (a file, a pipe, nothing): nothing was changed, and ReadKey
  // reads one byte or the end of the input.
  virtual bool BeginKeyWait() = 0;
  // Restores standard input's mode as BeginKeyWait found it. Called only after BeginKeyWait
  // returned true.
  virtual void EndKeyWait() = 0;
  // Waits `ms`, whatever arrives meanwhile. Cannot fail.
  virtual void Sleep(std::uint32_t ms) = 0;
  // Discards every key typed and not yet read. Called only in key mode.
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
  // Returns a clock that never goes back, in milliseconds from any start; it may wrap
  // around.
  virtual std::uint32_t NowMs() = 0;

  // Writes the bytes to standard output at once, in one write where the system allows it, so
  // that lines from several runs that share one output never mix. Bytes that standard output
  // does not take are lost.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace zephron

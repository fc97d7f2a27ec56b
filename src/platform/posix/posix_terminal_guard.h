// What the run has changed on the terminal, kept where the signal handlers can put it back
// before a signal ends or stops the process.
//
// What may run in a handler, and so all that the handlers here call: tcgetpgrp, getpgrp,
// tcsetattr, write, sigaction, sigemptyset, sigfillset, sigaddset, sigprocmask and raise; reads
// and writes of volatile sig_atomic_t and of the saved settings. Nothing that allocates, locks,
// or changes errno without putting it back.
//
// The main line says what it wants before it acts and what is in force as it acts, so that a
// handler at any point puts back no less than was changed.
#pragma once

#include <termios.h>

#include <string_view>

namespace zephron {

// Default rendition, cursor visible.
inline constexpr std::string_view kRestoreScreen = "\x1b[0m\x1b[?25h";

// Every byte to `fd` unless it refuses; async-signal-safe. What is refused is lost.
void WriteFully(int fd, std::string_view bytes);

// From the first change of a terminal on, a signal that ends or stops the run puts the
// terminal back first. Catches nothing the process was started with ignored. Once is enough.
void CatchSignalsThatEndTheRun();

// The display: `tty` is about to be cleared, its cursor hidden.
void GuardDisplay(int tty);
// Its restore is about to begin: a return from a stop no longer hides the cursor again.
void DisplayRestoring();
// It is restored, or about to be closed: no handler writes to `tty` from here on.
void DisplayReleased();

// Standard input is about to take `waiting`, the key wait's settings; `found` is what it had.
void GuardKeyMode(const struct termios& found, const struct termios& waiting);
// The settings standard input had before the key wait.
const struct termios& KeyModeFound();
// Standard input is about to get `KeyModeFound()` back.
void KeyModeEnding();
// It has it back.
void KeyModeEnded();

}  // namespace zephron

// The terminals the run has changed, other than the key wait's standard input, kept where a
// signal handler can put them back: a terminal reached through one of the file names is made
// raw at its open, and a signal that ends the run must not leave it so.
#pragma once

#include <termios.h>

namespace zephron {

// The terminal `fd` belongs to another process group now (we were put in the background):
// what it shows and how it reads is that group's business. Async-signal-safe.
bool Elsewhere(int fd);

// Takes note of `fd`'s settings as found before they are changed. False when no slot is free;
// the caller then leaves the terminal as it is. The terminal guard's signal handlers put back
// what is noted here; the caller has them catch the signals (CatchSignalsThatEndTheRun).
bool NoteChangedTerminal(int fd, const struct termios& found, const struct termios& changed);
// The settings of `fd` are back as found (or the descriptor is about to be closed).
void ForgetChangedTerminal(int fd);

// For the signal handlers: async-signal-safe.
void PutChangedTerminalsBack();
void TakeChangedTerminalsAgain();

}  // namespace zephron

// The one record of what the run has changed on terminals, kept where the signal handlers can
// put it back before a signal ends or stops the process: the cleared display, standard input
// in key mode, and the terminals the file layer made raw.
//
// What may run in a handler, and so all that the handlers here call: tcgetpgrp, getpgrp,
// tcsetattr, write, sigaction, sigemptyset, sigfillset, sigaddset, sigprocmask and raise; reads
// and writes of volatile sig_atomic_t and of the saved settings. Nothing that allocates, locks,
// or changes errno without putting it back.
//
// The main line records what it is about to change before it changes it, and says when it
// starts to put it back and when it has, so that a handler at any point puts back no less than
// was changed.
#pragma once

#include <termios.h>

#include <string_view>

namespace zephron {

// Default rendition, cursor visible.
inline constexpr std::string_view kRestoreScreen = "\x1b[0m\x1b[?25h";

// Writes every byte to `fd`, retrying after a signal; async-signal-safe. On a refusal the rest
// is lost.
void WriteFully(int fd, std::string_view bytes);

// From the first change of a terminal on, a signal that ends or stops the run puts the
// terminal back first. Signals the process was started with ignored are left ignored. Calls
// after the first do nothing.
void CatchSignalsThatEndTheRun();

// The display `tty` is about to be cleared and its cursor hidden.
void GuardDisplay(int tty);
// Its restore is about to begin: a return from a stop no longer hides the cursor again.
void DisplayRestoring();
// It is restored, or about to be closed: no handler writes to `tty` from here on.
void DisplayReleased();

// The terminal settings of `fd` are about to become `changed`; `found` is what they are now.
// On success (true) a signal that ends or stops the run puts `found` back first, and a return
// from a stop sets `changed` again, until SettingsRestoring. Standard input (the key wait) has
// a place of its own and always succeeds; the terminals of the file layer share a few places,
// and false means none is free: the caller must then leave `fd` as it is.
bool GuardSettings(int fd, const struct termios& found, const struct termios& changed);
// What `fd` had before GuardSettings, or nullptr when `fd` is not guarded.
const struct termios* SettingsFound(int fd);
// `fd` is about to get its found settings back: a return from a stop no longer changes it.
void SettingsRestoring(int fd);
// `fd` has its found settings back, or is about to be closed: the record forgets it.
void SettingsReleased(int fd);
// `from` is about to be closed while `to` stays open on the same terminal: the record reaches
// that terminal through `to` from now on. Does nothing when `from` is not guarded.
void MoveSettings(int from, int to);

}  // namespace zephron

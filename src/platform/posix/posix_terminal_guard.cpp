#include "platform/posix/posix_terminal_guard.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zephron {

namespace {

// Back from a stop: the clear's colours and the hidden cursor, the screen as it is.
constexpr std::string_view kResumeScreen = "\x1b[0;37;40m\x1b[?25l";

// One terminal's settings that the run changed. `fd` is set last when the place is taken and
// first when it is freed, so a handler sees a place whole or not at all.
struct ChangedSettings {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t wanted = 0;    // `changed` is to be in force: set again after a stop
  volatile sig_atomic_t in_force = 0;  // `changed` is in force: a handler puts `found` back
  struct termios found {};
  struct termios changed {};
};

// Standard input takes the first place; a run opens one file at a time, so the file layer's
// terminals need few places more.
constexpr int kSettingsPlaces = 4;

struct TerminalChanges {
  volatile sig_atomic_t display = -1;     // the display the clear reached, until restored
  volatile sig_atomic_t hide_wanted = 0;  // from the clear until the restore begins
  volatile sig_atomic_t hidden = 0;       // cursor hidden, light grey on black, in force
  ChangedSettings settings[kSettingsPlaces];
};
TerminalChanges g_changes;

// The terminal `fd` belongs to another process group now (we were put in the background):
// what it shows and how it reads is that group's business.
bool Elsewhere(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group > 0 && group != ::getpgrp();
}

ChangedSettings* Guarded(int fd) {
  for (ChangedSettings& place : g_changes.settings) {
    if (place.fd == fd) return &place;
  }
  return nullptr;
}

void PutTerminalBack() {
  for (ChangedSettings& place : g_changes.settings) {
    const int fd = place.fd;
    if (fd < 0 || !place.in_force) continue;
    if (!Elsewhere(fd)) ::tcsetattr(fd, TCSANOW, &place.found);
    place.in_force = 0;
  }
  const int display = g_changes.display;
  if (g_changes.hidden && display >= 0) {
    if (!Elsewhere(display)) WriteFully(display, kRestoreScreen);
    g_changes.hidden = 0;
  }
}

void TakeTerminalAgain() {
  for (ChangedSettings& place : g_changes.settings) {
    const int fd = place.fd;
    if (fd < 0 || !place.wanted || place.in_force || Elsewhere(fd)) continue;
    place.in_force = 1;
    ::tcsetattr(fd, TCSANOW, &place.changed);
  }
  const int display = g_changes.display;
  if (g_changes.hide_wanted && !g_changes.hidden && display >= 0 && !Elsewhere(display)) {
    g_changes.hidden = 1;
    WriteFully(display, kResumeScreen);
  }
}

// Default action, unblocked, sent again: the process ends (or stops) as the signal says.
// Returns only where the default lets the process go on.
void ActAsDefault(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

extern "C" void OnEndingSignal(int sig) {
  PutTerminalBack();
  ActAsDefault(sig);
}

struct sigaction Catch(int sig, void (*handler)(int));

extern "C" void OnStoppingSignal(int sig) {
  const int saved_errno = errno;
  PutTerminalBack();
  ActAsDefault(sig);  // stopped here until continued; a stop the system drops returns at once
  Catch(sig, OnStoppingSignal);
  TakeTerminalAgain();
  errno = saved_errno;
}

extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalAgain();
  errno = saved_errno;
}

enum class OnSignal { End, Stop, Continue };

struct SignalRow {
  int sig;
  OnSignal action;
};

// Every named signal that ends or stops the process by default and can be caught, and the
// continue; the real-time signals, which also end it, follow the table. Not here: SIGKILL and
// SIGSTOP, which cannot be caught; SIGINT, SIGPIPE and SIGXFSZ, which the program ignores;
// those whose default is to ignore them.
// clang-format off
constexpr SignalRow kSignalTable[] = {
    {SIGHUP, OnSignal::End},
    {SIGQUIT, OnSignal::End},
    {SIGILL, OnSignal::End},
    {SIGTRAP, OnSignal::End},
    {SIGABRT, OnSignal::End},
    {SIGBUS, OnSignal::End},
    {SIGFPE, OnSignal::End},
    {SIGUSR1, OnSignal::End},
    {SIGSEGV, OnSignal::End},
    {SIGUSR2, OnSignal::End},
    {SIGALRM, OnSignal::End},
    {SIGTERM, OnSignal::End},
    {SIGXCPU, OnSignal::End},
    {SIGVTALRM, OnSignal::End},
    {SIGPROF, OnSignal::End},
    {SIGSYS, OnSignal::End},
#ifdef SIGPOLL
    {SIGPOLL, OnSignal::End},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, OnSignal::End},
#endif
#ifdef SIGPWR
    {SIGPWR, OnSignal::End},
#endif
#ifdef SIGEMT
    {SIGEMT, OnSignal::End},
#endif
    {SIGTSTP, OnSignal::Stop},
    {SIGTTIN, OnSignal::Stop},
    {SIGTTOU, OnSignal::Stop},
    {SIGCONT, OnSignal::Continue},
};
// clang-format on

void (*HandlerFor(OnSignal action))(int) {
  switch (action) {
    case OnSignal::Stop: return OnStoppingSignal;
    case OnSignal::Continue: return OnContinue;
    case OnSignal::End: break;
  }
  return OnEndingSignal;
}

// Returns what was there before. Safe in a handler.
struct sigaction Catch(int sig, void (*handler)(int)) {
  struct sigaction act {};
  struct sigaction old {};
  act.sa_handler = handler;
  sigfillset(&act.sa_mask);  // one handler at a time puts the terminal back
  act.sa_flags = SA_RESTART;
  ::sigaction(sig, &act, &old);
  return old;
}

}  // namespace

void WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Catches every signal of the table from here to the end of the process, except those the
// process was started with ignored (nohup): a signal the parent made harmless stays so.
void CatchSignalsThatEndTheRun() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // Blocked meanwhile, so that an ignored signal never meets the handler on its way back.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  auto catch_unless_ignored = [](int sig, OnSignal action) {
    struct sigaction old = Catch(sig, HandlerFor(action));
    if (old.sa_handler == SIG_IGN) ::sigaction(sig, &old, nullptr);
  };
  for (const SignalRow& row : kSignalTable) catch_unless_ignored(row.sig, row.action);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_unless_ignored(sig, OnSignal::End);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void GuardDisplay(int tty) {
  CatchSignalsThatEndTheRun();
  g_changes.display = tty;
  g_changes.hide_wanted = 1;
  g_changes.hidden = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void DisplayRestoring() {
  g_changes.hide_wanted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void DisplayReleased() {
  g_changes.hide_wanted = 0;
  g_changes.hidden = 0;
  g_changes.display = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool GuardSettings(int fd, const struct termios& found, const struct termios& changed) {
  ChangedSettings* place = nullptr;
  if (fd == STDIN_FILENO) {
    place = &g_changes.settings[0];
  } else {
    for (int i = 1; i < kSettingsPlaces && place == nullptr; ++i) {
      if (g_changes.settings[i].fd == -1) place = &g_changes.settings[i];
    }
  }
  if (place == nullptr) return false;
  CatchSignalsThatEndTheRun();
  place->found = found;
  place->changed = changed;
  place->wanted = 1;
  place->in_force = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  place->fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
}

const struct termios* SettingsFound(int fd) {
  const ChangedSettings* place = Guarded(fd);
  return place != nullptr ? &place->found : nullptr;
}

void SettingsRestoring(int fd) {
  if (ChangedSettings* place = Guarded(fd)) place->wanted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void SettingsReleased(int fd) {
  if (ChangedSettings* place = Guarded(fd)) {
    place->fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    place->wanted = 0;
    place->in_force = 0;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void MoveSettings(int from, int to) {
  if (ChangedSettings* place = Guarded(from)) place->fd = to;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace zephron

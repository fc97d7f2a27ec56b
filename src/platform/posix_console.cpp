#include "platform/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace zephron {

namespace {

// Reset rendition, light grey on black, erase the whole display in that colour, cursor home,
// cursor hidden.
constexpr std::string_view kClearScreen = "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25l";
// Default rendition, cursor visible.
constexpr std::string_view kRestoreScreen = "\x1b[0m\x1b[?25h";
// Back from a stop: the clear's colours and the hidden cursor, the screen as it is.
constexpr std::string_view kResumeScreen = "\x1b[0;37;40m\x1b[?25l";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the run has changed on the terminal, for the signal handlers. The main line sets
// what it wants before it acts and what is in force as it acts, so that a handler at any
// point puts back no less than was changed. Only async-signal-safe calls touch these.
struct TerminalChanges {
  volatile sig_atomic_t display = -1;    // the display the clear reached, until restored
  volatile sig_atomic_t hide_wanted = 0;  // from the clear until the restore begins
  volatile sig_atomic_t hidden = 0;       // cursor hidden, light grey on black, in force
  volatile sig_atomic_t raw_wanted = 0;   // the key wait is under way
  volatile sig_atomic_t raw = 0;          // its settings in force on standard input
  struct termios found {};                // standard input's settings before the wait
  struct termios waiting {};              // and during it
};
TerminalChanges g_changes;

// The terminal belongs to another process group now (we were put in the background):
// what it shows and how it reads is that group's business.
bool Elsewhere(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group > 0 && group != ::getpgrp();
}

void PutTerminalBack() {
  if (g_changes.raw) {
    if (!Elsewhere(STDIN_FILENO)) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_changes.found);
    g_changes.raw = 0;
  }
  const int display = g_changes.display;
  if (g_changes.hidden && display >= 0) {
    if (!Elsewhere(display)) WriteAll(display, kRestoreScreen);
    g_changes.hidden = 0;
  }
}

void TakeTerminalAgain() {
  if (g_changes.raw_wanted && !g_changes.raw && !Elsewhere(STDIN_FILENO)) {
    g_changes.raw = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_changes.waiting);
  }
  const int display = g_changes.display;
  if (g_changes.hide_wanted && !g_changes.hidden && display >= 0 && !Elsewhere(display)) {
    g_changes.hidden = 1;
    WriteAll(display, kResumeScreen);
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

void (*HandlerFor(OnSignal action))(int) {
  switch (action) {
    case OnSignal::Stop:
      return OnStoppingSignal;
    case OnSignal::Continue:
      return OnContinue;
    case OnSignal::End:
      break;
  }
  return OnEndingSignal;
}

// Returns what was there before. Safe in a handler.
struct sigaction Catch(int sig, void (*handler)(int)) {
  struct sigaction act {}, old {};
  act.sa_handler = handler;
  sigfillset(&act.sa_mask);  // one handler at a time puts the terminal back
  act.sa_flags = SA_RESTART;
  ::sigaction(sig, &act, &old);
  return old;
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

}  // namespace

PosixConsole::~PosixConsole() {
  if (tty_ < 0) return;
  // No handler may write to the number once it is closed and perhaps taken again.
  g_changes.hide_wanted = 0;
  g_changes.display = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::close(tty_);
}

bool PosixConsole::StdinIsConsole() { return ::isatty(STDIN_FILENO) == 1; }
bool PosixConsole::StdoutIsConsole() { return ::isatty(STDOUT_FILENO) == 1; }

void PosixConsole::IgnoreBreak() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  break_saved_ = ::sigaction(SIGINT, &ignore, &saved_break_) == 0;
}

void PosixConsole::RestoreBreak() {
  if (break_saved_) ::sigaction(SIGINT, &saved_break_, nullptr);
  break_saved_ = false;
}

bool PosixConsole::ClearDisplay() {
  if (tty_ < 0) tty_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0) return false;
  // From here on any signal that ends or stops the run puts the display back first.
  CatchSignalsThatEndTheRun();
  g_changes.display = tty_;
  g_changes.hide_wanted = 1;
  g_changes.hidden = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WriteAll(tty_, kClearScreen);
  return true;
}

void PosixConsole::RestoreDisplay() {
  if (tty_ < 0) return;
  g_changes.hide_wanted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WriteAll(tty_, kRestoreScreen);
  g_changes.hidden = 0;
  g_changes.display = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::close(tty_);
  tty_ = -1;
}

bool PosixConsole::BeginKeyWait() {
  struct termios found {};
  if (::tcgetattr(STDIN_FILENO, &found) != 0) return false;
  struct termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // a key counts without Enter
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the key is not shown
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);    // Ctrl-C, Ctrl-Z and Ctrl-\ are keys too
  raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // so is Ctrl-V (and Ctrl-O where it counts)
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S and Ctrl-Q are keys, not flow control
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNCR);   // Enter is a key even where CR is dropped
  raw.c_cc[VMIN] = 1;                             // one byte ends the read
  raw.c_cc[VTIME] = 0;                            // with no timer

  // Standard input may be a terminal that no display was cleared on.
  CatchSignalsThatEndTheRun();
  g_changes.found = found;
  g_changes.waiting = raw;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_changes.raw_wanted = 1;
  g_changes.raw = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return true;
}

void PosixConsole::EndKeyWait() {
  g_changes.raw_wanted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_changes.found);
  g_changes.raw = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void PosixConsole::Sleep(std::uint32_t ms) {
  struct timespec rest {};
  rest.tv_sec = static_cast<time_t>(ms / 1000);
  rest.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void PosixConsole::DiscardInput() { ::tcflush(STDIN_FILENO, TCIFLUSH); }

// One byte from standard input, or nothing at its end or on a hung-up terminal.
void PosixConsole::ReadKey() {
  unsigned char key = 0;
  for (;;) {
    if (::read(STDIN_FILENO, &key, 1) >= 0) return;
    if (errno == EINTR) continue;
    // A parent may leave the terminal non-blocking; the wait still waits for a key.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    struct pollfd in {STDIN_FILENO, POLLIN, 0};
    while (::poll(&in, 1, -1) < 0) {
      if (errno != EINTR) return;
    }
  }
}

bool PosixConsole::InputArrives(std::uint32_t ms) {
  struct pollfd in {STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&in, 1, static_cast<int>(ms < 0x7fffffff ? ms : 0x7fffffff));
  // Interrupted: not known to be quiet; the caller asks again with the time that is left.
  if (ready < 0 && errno == EINTR) return true;
  // Quiet, or a terminal that hung up and will send nothing more.
  return ready > 0 && !(in.revents & (POLLHUP | POLLERR | POLLNVAL)) && (in.revents & POLLIN);
}

std::uint32_t PosixConsole::NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

void PosixConsole::Write(std::string_view bytes) {
  // A closed, broken or full standard output loses the rest and nothing else happens.
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    int got = ::open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) ::close(got);
  }
}

}  // namespace zephron

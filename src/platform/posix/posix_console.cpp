#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/posix_terminal_guard.h"

namespace zephron {

namespace {

// Reset rendition, light grey on black, erase the whole display in that colour, cursor home,
// cursor hidden.
constexpr std::string_view kClearScreen = "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25l";

}  // namespace

PosixConsole::~PosixConsole() {
  if (tty_ < 0) return;
  // No handler may write to the number once it is closed and perhaps taken again.
  DisplayReleased();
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
  GuardDisplay(tty_);
  WriteFully(tty_, kClearScreen);
  return true;
}

void PosixConsole::RestoreDisplay() {
  if (tty_ < 0) return;
  DisplayRestoring();
  WriteFully(tty_, kRestoreScreen);
  DisplayReleased();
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

  // Standard input has a place of its own in the record, so this cannot fail. Standard input
  // may be a terminal that no display was cleared on: the signals are caught from here too.
  (void)GuardSettings(STDIN_FILENO, found, raw);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return true;
}

void PosixConsole::EndKeyWait() {
  const struct termios* found = SettingsFound(STDIN_FILENO);
  if (found == nullptr) return;
  SettingsRestoring(STDIN_FILENO);
  ::tcsetattr(STDIN_FILENO, TCSANOW, found);
  SettingsReleased(STDIN_FILENO);
}

void PosixConsole::Sleep(std::uint32_t ms) {
  struct timespec rest {};
  rest.tv_sec = static_cast<time_t>(ms / 1000);
  rest.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void PosixConsole::DiscardInput() { ::tcflush(STDIN_FILENO, TCIFLUSH); }

// One byte from standard input within `ms`, or nothing at its end or on a hung-up terminal.
bool PosixConsole::ReadKey(std::uint32_t ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&in, 1, static_cast<int>(ms < 0x7fffffff ? ms : 0x7fffffff));
  if (ready == 0) return false;
  // Interrupted: asked again with the time that is left. Any other error: no key can come.
  if (ready < 0) return errno != EINTR;
  unsigned char key = 0;
  if (::read(STDIN_FILENO, &key, 1) >= 0) return true;
  // A parent may leave the terminal non-blocking, and another reader may have taken the
  // byte poll saw: the wait goes on.
  return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
}

bool PosixConsole::InputArrives(std::uint32_t ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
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

// A closed, broken or full standard output loses the rest and nothing else happens.
void PosixConsole::Write(std::string_view bytes) { WriteFully(STDOUT_FILENO, bytes); }

}  // namespace zephron

#include "platform/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What a hangup or termination during the key wait must put back before the process dies.
// Only async-signal-safe calls touch these.
struct termios g_wait_saved;
volatile sig_atomic_t g_wait_active = 0;
volatile sig_atomic_t g_wait_tty = -1;

extern "C" void EndDuringKeyWait(int sig) {
  if (g_wait_active) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_wait_saved);
    if (g_wait_tty >= 0) {
      ssize_t ignored = ::write(g_wait_tty, kRestoreScreen.data(), kRestoreScreen.size());
      (void)ignored;
    }
    g_wait_active = 0;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as the handler returns: the process ends as the signal says
}

}  // namespace

PosixConsole::~PosixConsole() {
  if (tty_ >= 0) ::close(tty_);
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
  WriteAll(tty_, kClearScreen);
  return true;
}

void PosixConsole::RestoreDisplay() {
  if (tty_ < 0) return;
  WriteAll(tty_, kRestoreScreen);
  ::close(tty_);
  tty_ = -1;
}

namespace {

// Catches `sig` for the emergency restore, unless the process was started with it ignored
// (nohup): a signal the parent ignored stays harmless. `old` gets what to put back.
void CatchDuringKeyWait(int sig, struct sigaction* old) {
  if (::sigaction(sig, nullptr, old) != 0 || old->sa_handler == SIG_IGN) return;
  struct sigaction on_end {};
  on_end.sa_handler = EndDuringKeyWait;
  sigemptyset(&on_end.sa_mask);
  ::sigaction(sig, &on_end, nullptr);
}

// One byte from standard input, or nothing at its end or on a hung-up terminal.
void ReadOneKey() {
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

}  // namespace

void PosixConsole::WaitKey(std::chrono::milliseconds pause) {
  struct termios saved {};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  struct sigaction old_hup {}, old_term {};
  if (terminal) {
    g_wait_saved = saved;
    g_wait_tty = tty_;
    g_wait_active = 1;
    CatchDuringKeyWait(SIGHUP, &old_hup);
    CatchDuringKeyWait(SIGTERM, &old_term);

    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // a key counts without Enter
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the key is not shown
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);    // Ctrl-C, Ctrl-Z and Ctrl-\ are keys too
    raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // so is Ctrl-V (and Ctrl-O where it counts)
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S and Ctrl-Q are keys, not flow control
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNCR);   // Enter is a key even where CR is dropped
    raw.c_cc[VMIN] = 1;                             // one byte ends the read
    raw.c_cc[VTIME] = 0;                            // with no timer
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  struct timespec rest {};
  rest.tv_sec = static_cast<time_t>(pause.count() / 1000);
  rest.tv_nsec = static_cast<long>((pause.count() % 1000) * 1000000);
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  // Keys typed before the prompt and during the pause do not answer it.
  if (terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);

  // End of input or a hung-up terminal ends the wait as a key does.
  ReadOneKey();

  if (terminal) {
    // A key that sends several bytes (an arrow, a function key) is one key: the rest of
    // it must not reach whoever reads the terminal after us.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    g_wait_active = 0;
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
  }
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

/*
 * Drives one program on a pseudo-terminal and watches it from both ends. Start hands the slave end
 * to the child, and the waiting methods then loop over Pump, which moves shown bytes from the
 * master into screen_ and lets Reap record the child's end in status_. Questions about what the
 * program is doing are answered from /proc by Syscall and State. Finish runs once, after the end,
 * to collect settings, unread input and the last output, and closes the slave for good.
 */
#include "platform/posix/posix_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zephron::testing {

namespace {

std::string HexFlags(unsigned long v) {
  std::ostringstream out;
  out << "0x" << std::hex << v;
  return out.str();
}

}  // namespace

std::string Visible(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // ESC, CR and LF must be tested before the general control range, which would catch them too.
    if (c == 0x1b) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      // c is unsigned, so the shift yields 0 to 15: byte 0xC4 gives digits 12 and 4, written \xC4.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SettingsDiff(const termios& before, const termios& after) {
  std::string diff;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    // Equal values add nothing, so identical settings leave the string empty. A c_lflag going from
    // 0x3b to 0x31 adds "c_lflag 0x3b -> 0x31; ".
    if (a != b) diff += std::string(name) + " " + HexFlags(a) + " -> " + HexFlags(b) + "; ";
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  field("c_line", before.c_line, after.c_line);
  for (int i = 0; i < NCCS; ++i) {
    field(("c_cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i], after.c_cc[i]);
  }
  field("ispeed", ::cfgetispeed(&before), ::cfgetispeed(&after));
  field("ospeed", ::cfgetospeed(&before), ::cfgetospeed(&after));
  return diff;
}

std::optional<std::string> SyscallStateUnavailable() {
  std::ifstream in("/proc/self/syscall");
  long nr = -1;
  // Extraction fails both when the file cannot be opened and when it does not begin with a number.
  if (!(in >> nr)) return "/proc/self/syscall is not readable here";
  if (auto emulated = Emulated()) {
    return *emulated + ", and /proc/PID/syscall shows the emulator's calls, not the program's";
  }
  return std::nullopt;
}

PtyProgram::PtyProgram(ChildSetup setup) : setup_(std::move(setup)) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    // Later methods test for -1, so a failed openpty leaves an object whose Start reports a
    // failure instead of running anything.
    master_ = slave_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyProgram::~PtyProgram() {
  // A child whose status is already recorded has been reaped, and its pid may belong to another
  // process by now.
  if (parent_ > 0 && !status_) {
    KillAll();
    int ignored = 0;
    while (::waitpid(parent_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {master_, slave_, pidfd_}) {
    if (fd >= 0) ::close(fd);
  }
}

termios PtyProgram::Settings() const {
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return t;
}

void PtyProgram::SetSettings(const termios& settings) {
  if (::tcsetattr(slave_, TCSANOW, &settings) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
}

void PtyProgram::Start() {
  if (slave_ < 0 || pid_ > 0) {
    ADD_FAILURE() << "no terminal, or started twice";
    return;
  }
  std::string problem;
  // The process to wait for and the program can differ: parent_ is what waitpid and the pidfd
  // refer to, pid_ is what signals and /proc lookups use.
  parent_ = StartChild(setup_, captures_.path(), slave_, problem, &pid_);
  if (!problem.empty()) ADD_FAILURE() << problem;
  if (parent_ > 0) pidfd_ = OpenPidfd(parent_);
}

void PtyProgram::KillAll() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  if (parent_ > 0 && parent_ != pid_) ::kill(parent_, SIGKILL);
}

bool PtyProgram::Reap(bool block) {
  // Once a status is recorded waitpid is not called again, so repeated calls are harmless and keep
  // the first result.
  if (status_ || parent_ <= 0) return status_.has_value();
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(parent_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == parent_) status_ = status;
  return status_.has_value();
}

void PtyProgram::Pump(std::chrono::milliseconds timeout) {
  struct pollfd fds[2];
  nfds_t n = 0;
  // The master goes in first, so fds[0] is the master whenever master_ is open; the check after
  // poll relies on that.
  if (master_ >= 0) fds[n++] = {master_, POLLIN, 0};
  // A pidfd stays readable after the child's end, so polling it further would return at once each
  // time.
  const bool watch_child = pidfd_ >= 0 && !status_;
  if (watch_child) fds[n++] = {pidfd_, POLLIN, 0};
  // Without a pidfd the child's end is only seen by asking, so ask often.
  if (pidfd_ < 0 && timeout > std::chrono::milliseconds{5}) timeout = std::chrono::milliseconds{5};
  if (n == 0) {
    ::usleep(static_cast<useconds_t>(timeout.count() * 1000));
  } else if (::poll(fds, n, static_cast<int>(timeout.count())) > 0 && master_ >= 0 &&
             (fds[0].revents & (POLLIN | POLLHUP))) {
    char buf[4096];
    // One read takes at most 4096 bytes; the rest waits for the next Pump or for Finish.
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) screen_.append(buf, static_cast<std::size_t>(got));
  }
  Reap(false);
}

void PtyProgram::Finish() {
  if (finished_) return;
  finished_ = true;
  if (slave_ >= 0) {
    termios t{};
    // Settings and unread input are taken while the slave is still open. After a hangup tcgetattr
    // fails and settings_at_exit_ stays empty.
    if (::tcgetattr(slave_, &t) == 0) settings_at_exit_ = t;
    // What the program left unread is there for whoever reads the terminal next.
    pollfd p{slave_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[256];
      ssize_t got = ::read(slave_, buf, sizeof buf);
      if (got <= 0) break;
      input_left_.append(buf, static_cast<std::size_t>(got));
    }
    ::close(slave_);
    slave_ = -1;
  }
  // With every slave descriptor closed, the master reads what is left and then fails.
  const auto deadline = Clock::now() + kDeadline;
  while (master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    // The deadline covers the whole drain, so a slow trickle of output cannot extend it.
    if (::poll(&p, 1, static_cast<int>(Remaining(deadline).count())) <= 0) break;
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) break;
    screen_.append(buf, static_cast<std::size_t>(got));
  }
}

bool PtyProgram::WaitForScreen(std::string_view bytes) {
  const auto deadline = Clock::now() + kDeadline;
  // The search covers the whole screen, so bytes shown before this call match at once.
  while (screen_.find(bytes) == std::string::npos) {
    if (status_) {
      // The program may have ended with output still in the terminal; Finish drains it before the
      // last look.
      Finish();
      return screen_.find(bytes) != std::string::npos;
    }
    auto left = Remaining(deadline);
    if (left.count() == 0) return false;
    Pump(left);
  }
  return true;
}

std::string PtyProgram::Syscall() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
  std::string line;
  // An unreadable file leaves the line empty, and callers then fail to parse a number from it.
  std::getline(in, line);
  return line;
}

bool PtyProgram::Pausing() {
  if (status_ || pid_ <= 0) return false;
  std::istringstream words(Syscall());
  long nr = -1;
  if (!(words >> nr)) return false;  // "running"
#ifdef SYS_clock_nanosleep_time64    // 32-bit targets with a 64-bit time_t
  if (nr == SYS_clock_nanosleep_time64) return true;
#endif
  return nr == SYS_nanosleep || nr == SYS_clock_nanosleep;
}

bool PtyProgram::WaitUntilPausing() {
  const auto deadline = Clock::now() + kDeadline;
  while (!Pausing()) {
    if (status_ || Remaining(deadline).count() == 0) return false;
    // Pumping instead of merely sleeping keeps the terminal drained, so a program with much output
    // does not block in write and miss its pause.
    Pump(std::chrono::milliseconds{1});
  }
  return true;
}

bool PtyProgram::WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    Reap(false);
    // The end is checked before the condition, so a program that has ended yields false whatever
    // the condition would say.
    if (status_) return false;
    if (condition()) return true;
    if (Remaining(deadline).count() == 0) return false;
    Pump(std::chrono::milliseconds{1});
  }
}

char PtyProgram::State() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) S ...": the state follows the name, which may hold blanks.
  const auto close = stat.rfind(") ");
  // Searching from the right copes with a name holding ") ": in "42 (a) b) S 1" the match is at 8
  // and the state at 10.
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'X';
}

bool PtyProgram::WaitUntilStopped() {
  return WaitUntil([this] { return State() == 'T'; });
}

bool PtyProgram::Running() {
  Reap(false);
  if (status_ || pid_ <= 0) return false;
  const char state = State();
  // 'Z' is a program that has ended but is not yet reaped, possible while status_ is still empty.
  return state != 'Z' && state != 'X';
}

bool PtyProgram::WaitUntilReadingKey() {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    Reap(false);
    if (status_) return false;
    std::istringstream words(Syscall());
    long nr = -1;
    std::string first_arg;
    if (words >> nr >> first_arg) {
      // The first argument of read is the descriptor. On x86-64, a line starting "0 0x0" is read
      // on standard input, while "0 0x3" is a read elsewhere and the wait goes on.
      if (nr == SYS_read && first_arg == "0x0") return true;
      // A non-blocking standard input is waited on with poll.
      if (nr == SYS_ppoll) return true;
#ifdef SYS_poll  // aarch64 has ppoll only
      if (nr == SYS_poll) return true;
#endif
#ifdef SYS_ppoll_time64
      if (nr == SYS_ppoll_time64) return true;
#endif
    }
    if (Remaining(deadline).count() == 0) return false;
    Pump(std::chrono::milliseconds{1});
  }
}

int PtyProgram::PendingInput() const {
  int n = -1;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return -1;
  return n;
}

void PtyProgram::Type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    // Bytes written to the master pass through the terminal's input processing, so under suitable
    // settings a control character raises a signal as a typed one would.
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "typing: " << std::strerror(errno);
      return;
    }
    // A write may accept only part: if 2 bytes of "abc" go in, the loop continues with "c".
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProgram::Signal(int sig) {
  // Without the status_ check, a pid freed by reaping could be signalled after its reuse.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void PtyProgram::Hangup() {
  if (master_ >= 0) ::close(master_);
  // With -1 here, Pump, Finish and Type skip the master from now on.
  master_ = -1;
}

std::optional<int> PtyProgram::WaitForExit() {
  const auto deadline = Clock::now() + kDeadline;
  while (!status_ && parent_ > 0) {
    auto left = Remaining(deadline);
    if (left.count() == 0) break;
    Pump(left);
  }
  if (!status_) {
    if (parent_ > 0) {
      KillAll();
      // After SIGKILL a blocking wait is acceptable. It fills status_, yet this call still returns
      // nullopt to report the timeout.
      Reap(true);
    }
    Finish();
    return std::nullopt;
  }
  Finish();
  return status_;
}

// Descriptor 1 is read back from the capture named "fd1".
std::string PtyProgram::Captured(int fd) const { return captures_.Read("fd" + std::to_string(fd)); }

}  // namespace zephron::testing

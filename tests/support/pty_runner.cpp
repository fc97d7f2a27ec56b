/*
 * Runs the program either detached, with its output captured in files, or on a pseudo-terminal
 * that a test types into and reads from. Both ways turn a ChildSetup into a ChildPlan before fork,
 * and ChildMain carries it out in the child. In a terminal run `parent_` is the forked process
 * that gets reaped and `pid_` the program; they differ only under job control. The waiting methods
 * loop over Pump, which collects screen output and reaps, and they stop once `status_` is set.
 * Finish then runs once to take the terminal's last state and close the slave.
 */
#include "support/pty_runner.h"
#include "support/program_runner.h"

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

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds{0};
}

// Everything the child needs, worked out before fork so that the child only makes calls.
struct ChildPlan {
  std::string dir;
  std::string binary = ZEPHRON_BINARY;
  Stream::Kind kinds[3];
  std::string paths[3];
  int terminal = -1;
  std::vector<int> ignored;
  bool nonblocking_stdin = false;
  std::optional<unsigned long> file_size_limit;
  bool job_control = false;
  int report_pid = -1;  // where the program's pid goes when it is not the child itself
};

// Exit codes of a child that could not be set up; the program itself never uses them.
constexpr int kSetupSession = 120;
// 121 to 123 for descriptors 0 to 2.
constexpr int kSetupStream = 121;  // + descriptor number
constexpr int kSetupDir = 125;
constexpr int kSetupExec = 127;

ChildPlan MakePlan(const ChildSetup& setup, const std::filesystem::path& captures, int terminal) {
  ChildPlan plan;
  plan.dir = setup.dir.string();
  const Stream* streams[3] = {&setup.in, &setup.out, &setup.err};
  for (int fd = 0; fd < 3; ++fd) {
    plan.kinds[fd] = streams[fd]->kind;
    if (streams[fd]->kind == Stream::Kind::Capture) {
      // RunDetached and Captured read these files back by the same names, "fd1" for standard
      // output.
      plan.paths[fd] = (captures / ("fd" + std::to_string(fd))).string();
    } else {
      plan.paths[fd] = streams[fd]->path.string();
    }
  }
  plan.terminal = terminal;
  plan.ignored = setup.ignored_signals;
  plan.nonblocking_stdin = setup.nonblocking_stdin;
  plan.file_size_limit = setup.file_size_limit;
  // Without a terminal there is no foreground to hand over, so the request is dropped.
  plan.job_control = setup.job_control && terminal >= 0;
  return plan;
}

// Opens what descriptor `fd` is to get, at a number above the standard three so that
// nothing opened later lands on a standard descriptor by accident.
int OpenStream(const ChildPlan& plan, int fd) {
  int got = -1;
  const bool reading = fd == 0;
  switch (plan.kinds[fd]) {
    case Stream::Kind::Terminal:
      got = ::dup(plan.terminal);
      break;
    case Stream::Kind::Capture:
    case Stream::Kind::File:
      got = reading ? ::open(plan.paths[fd].c_str(), O_RDONLY)
                    : ::open(plan.paths[fd].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Stream::Kind::DevNull:
      got = ::open("/dev/null", reading ? O_RDONLY : O_WRONLY);
      break;
    case Stream::Kind::DevFull:
      // Reads from /dev/full give zero bytes and writes to it fail with ENOSPC, as on a full disk.
      got = ::open("/dev/full", reading ? O_RDONLY : O_WRONLY);
      break;
    case Stream::Kind::PipeWithoutReader: {
      int ends[2];
      if (::pipe(ends) != 0) return -1;
      ::close(ends[0]);
      // With the read end closed before the program starts, its first write raises SIGPIPE, or
      // fails with EPIPE where that signal is ignored.
      got = ends[1];
      break;
    }
    case Stream::Kind::Closed:
      return -1;
  }
  if (got < 0) return -1;
  // Close-on-exec lets this copy vanish at exec, while the dup2 copy ChildMain makes on 0 to 2
  // stays open.
  int high = ::fcntl(got, F_DUPFD_CLOEXEC, 10);
  ::close(got);
  return high;
}

// As a shell with job control: the program in a process group of its own that has the
// terminal's foreground, this process its parent, ending as the program ends. Returns in
// the program's process.
void StartUnderShell(const ChildPlan& plan) {
  const pid_t program = ::fork();
  if (program < 0) ::_exit(kSetupSession);
  if (program == 0) {
    // A group in the background may take the foreground only with SIGTTOU held off.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &before);
    // Done in the program's own process before exec, so the program cannot run a single
    // instruction in the background.
    if (::setpgid(0, 0) != 0 || ::tcsetpgrp(plan.terminal, ::getpid()) != 0) {
      ::_exit(kSetupSession);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // Start waits for this pid, since the runner's own fork only told it the pid of this process.
  if (::write(plan.report_pid, &program, sizeof program) != sizeof program) {
    ::_exit(kSetupSession);
  }
  // This process never execs: without this it would keep the runner's other terminals,
  // and theirs would never see their last reader go.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  // Also closes the report pipe and the copies OpenStream made. Descriptors 0 to 2 stay as they
  // are; 1024 is used when the system names no limit.
  for (int fd = 3; fd < (open_max > 0 ? open_max : 1024); ++fd) ::close(fd);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(kSetupSession);
  }
  // Dies of the same signal, so that the runner's waitpid sees what it would see for the program
  // itself. The default action is restored first because an ignored signal would not end this
  // process.
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupSession);
}

[[noreturn]] void ChildMain(const ChildPlan& plan) {
  // A session of its own: with a terminal, that terminal becomes its controlling one;
  // without, it has none, and /dev/tty cannot be opened.
  if (::setsid() < 0) ::_exit(kSetupSession);
  // Only a session leader without a controlling terminal can take one, so this has to follow
  // setsid.
  if (plan.terminal >= 0 && ::ioctl(plan.terminal, TIOCSCTTY, 0) < 0) ::_exit(kSetupSession);

  // Everything is opened before anything is moved: the terminal's own descriptor may lie among 0
  // to 2 and must not be overwritten while a stream still has to be copied from it.
  int source[3] = {-1, -1, -1};
  for (int fd = 0; fd < 3; ++fd) {
    if (plan.kinds[fd] == Stream::Kind::Closed) continue;
    source[fd] = OpenStream(plan, fd);
    if (source[fd] < 0) ::_exit(kSetupStream + fd);
  }
  for (int fd = 0; fd < 3; ++fd) {
    // Negative only for a Closed stream here; a failed open has already ended the child.
    if (source[fd] < 0) {
      ::close(fd);
    } else if (::dup2(source[fd], fd) < 0) {
      ::_exit(kSetupStream + fd);
    }
  }

  // The program starts as a BBS would start it: default signal actions, nothing blocked,
  // whatever the test runner had.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // An ignored signal stays ignored across exec, and so does a blocked one, so both have to be
  // undone by hand. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) {
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  // After the reset, or the loop above would undo it.
  for (int sig : plan.ignored) {
    action.sa_handler = SIG_IGN;
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The flag belongs to the open file description, not the descriptor. On a terminal it therefore
  // also holds for output streams copied from the same slave, and for the runner's `slave_`.
  if (plan.nonblocking_stdin) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  if (plan.file_size_limit) {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = *plan.file_size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Tests end the program by signals that dump core by default; no core files.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (plan.job_control) StartUnderShell(plan);
  if (::chdir(plan.dir.c_str()) != 0) ::_exit(kSetupDir);
  ::execl(plan.binary.c_str(), plan.binary.c_str(), static_cast<char*>(nullptr));
  ::_exit(kSetupExec);
}

// -1 when the headers or the kernel lack the call; the callers then fall back to asking at short
// intervals.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits for the child to end; kills it at the deadline. nullopt when it had to be killed.
std::optional<int> WaitWithDeadline(pid_t pid, int pidfd, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // Asked before the deadline is looked at, so a child that ended just in time still gives its
    // status.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    auto left = Remaining(deadline);
    if (left.count() == 0) break;
    if (pidfd >= 0) {
      struct pollfd p {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(2000);
    }
  }
  ::kill(pid, SIGKILL);
  // The status of the kill is thrown away; the wait only keeps a zombie from staying behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

std::string HexFlags(unsigned long v) {
  std::ostringstream out;
  out << "0x" << std::hex << v;
  return out.str();
}

}  // namespace

std::string DescribeStatus(std::optional<int> status) {
  if (!status) return "no exit before the deadline";
  if (WIFEXITED(*status)) {
    const int code = WEXITSTATUS(*status);
    std::string text = "exit " + std::to_string(code);
    // 122, for example, is 121 + 1: standard output could not be set up.
    if (code >= kSetupSession && code <= kSetupExec) text += " (the test could not start it)";
    return text;
  }
  if (WIFSIGNALED(*status)) {
    return "signal " + std::to_string(WTERMSIG(*status)) + " (" + ::strsignal(WTERMSIG(*status)) +
           ")";
  }
  return "status " + HexFlags(static_cast<unsigned long>(*status));
}

std::string Visible(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give valid indexes into kHex: 0x9B becomes \x9B from
  // entries 9 and 11. A backslash in the input is not escaped, so the result cannot be turned back
  // without doubt.
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Empty when nothing differs. Clearing ECHO and ICANON reads as "c_lflag 0x8a3b -> 0x8a31; ".
// Comparing field by field keeps padding bytes out of it.
std::string SettingsDiff(const termios& before, const termios& after) {
  std::string diff;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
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

std::string ExampleNodeFile(const std::string& name) {
  return ReadFile(std::filesystem::path(ZEPHRON_SOURCE_DIR) / "examples" / "node" / name);
}

void MakeValidNode(const std::filesystem::path& dir) {
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
    WriteFile(dir / name, ExampleNodeFile(name));
  }
}

ChildSetup DetachedSetup(const std::filesystem::path& dir) {
  ChildSetup setup;
  setup.dir = dir;
  setup.in = Stream::Of(Stream::Kind::DevNull);
  setup.out = Stream::Of(Stream::Kind::Capture);
  setup.err = Stream::Of(Stream::Kind::Capture);
  return setup;
}

DetachedRun RunDetached(ChildSetup setup, const std::function<void(pid_t)>& while_running) {
  DetachedRun run;
  for (const Stream* s : {&setup.in, &setup.out, &setup.err}) {
    if (s->kind == Stream::Kind::Terminal) {
      ADD_FAILURE() << "a detached run has no terminal to give the program";
      return run;
    }
  }
  TempDir captures;
  const ChildPlan plan = MakePlan(setup, captures.path(), -1);
  // Set before `while_running` is called, so the time the callback takes counts against the child.
  const auto deadline = Clock::now() + kDeadline;
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  if (pid == 0) ChildMain(plan);
  int pidfd = OpenPidfd(pid);
  // The child may not have reached exec yet when the callback gets its pid.
  if (while_running) while_running(pid);
  run.status = WaitWithDeadline(pid, pidfd, deadline);
  if (pidfd >= 0) ::close(pidfd);
  // Read after the child is reaped, so what it wrote is all there. Files rather than pipes mean it
  // cannot block on output nobody is reading.
  if (setup.out.kind == Stream::Kind::Capture) run.out = captures.Read("fd1");
  if (setup.err.kind == Stream::Kind::Capture) run.err = captures.Read("fd2");
  return run;
}

// Pausing and WaitUntilReadingKey depend on this kernel file, so tests using them can ask here
// first.
std::optional<std::string> SyscallStateUnavailable() {
  std::ifstream in("/proc/self/syscall");
  long nr = -1;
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
  // Both ends become close-on-exec below. A master passed on to the program would keep the
  // terminal alive after Hangup, and a stray slave would keep Finish from seeing the end of the
  // output.
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    master_ = slave_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyProgram::~PtyProgram() {
  // Once reaped, the pid may belong to another process, so nothing is killed when `status_` is
  // set.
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

// Works through the runner's own slave, so only until Finish closes it; after that it records a
// test failure and returns zeroed settings.
termios PtyProgram::Settings() const {
  termios t {};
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
  ChildPlan plan = MakePlan(setup_, captures_.path(), slave_);
  int report[2] = {-1, -1};
  if (plan.job_control) {
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    plan.report_pid = report[1];
  }
  parent_ = ::fork();
  if (parent_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (parent_ == 0) ChildMain(plan);
  pid_ = parent_;
  pidfd_ = OpenPidfd(parent_);
  if (plan.job_control) {
    ::close(report[1]);
    // The runner's write end is closed by now, so a shell that dies early ends the pipe: poll
    // wakes, the read comes up short and the failure is recorded instead of waiting out the
    // deadline.
    struct pollfd p {report[0], POLLIN, 0};
    pid_t program = -1;
    if (::poll(&p, 1, static_cast<int>(kDeadline.count())) <= 0 ||
        ::read(report[0], &program, sizeof program) != sizeof program) {
      ADD_FAILURE() << "the program under the stand-in shell did not start";
    } else {
      pid_ = program;
    }
    ::close(report[0]);
  }
}

void PtyProgram::KillAll() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  if (parent_ > 0 && parent_ != pid_) ::kill(parent_, SIGKILL);
}

bool PtyProgram::Reap(bool block) {
  // The status is stored once and kept; waiting again on a reaped pid would fail or meet an
  // unrelated child.
  if (status_ || parent_ <= 0) return status_.has_value();
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(parent_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == parent_) status_ = status;
  return status_.has_value();
}

// One round of waiting: returns after the first output, the child's end or the timeout, having
// read at most one buffer. Callers loop and check their own condition in between.
void PtyProgram::Pump(std::chrono::milliseconds timeout) {
  struct pollfd fds[2];
  nfds_t n = 0;
  if (master_ >= 0) fds[n++] = {master_, POLLIN, 0};
  // The pidfd stays readable after the exit, so watching it once the child is reaped would make
  // each poll return at once.
  const bool watch_child = pidfd_ >= 0 && !status_;
  if (watch_child) fds[n++] = {pidfd_, POLLIN, 0};
  // Without a pidfd the child's end is only seen by asking, so ask often.
  if (pidfd_ < 0 && timeout > std::chrono::milliseconds{5}) timeout = std::chrono::milliseconds{5};
  // Nothing to watch after a Hangup without a pidfd, so just sleep. In the other branch fds[0] is
  // the master only if that is open, hence the check.
  if (n == 0) {
    ::usleep(static_cast<useconds_t>(timeout.count() * 1000));
  } else if (::poll(fds, n, static_cast<int>(timeout.count())) > 0 && master_ >= 0 &&
             (fds[0].revents & (POLLIN | POLLHUP))) {
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) screen_.append(buf, static_cast<std::size_t>(got));
  }
  Reap(false);
}

// The order matters: settings and unread input can only be taken while the slave is open, and the
// master reaches its end only after the slave is closed.
void PtyProgram::Finish() {
  if (finished_) return;
  finished_ = true;
  if (slave_ >= 0) {
    termios t {};
    if (::tcgetattr(slave_, &t) == 0) settings_at_exit_ = t;
    // What the program left unread is there for whoever reads the terminal next.
    struct pollfd p {slave_, POLLIN, 0};
    // Polling with no wait comes first because a read with nothing there could block.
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
    struct pollfd p {master_, POLLIN, 0};
    // The deadline covers a process that outlived the program and still holds the slave, which
    // would keep the master from ending.
    if (::poll(&p, 1, static_cast<int>(Remaining(deadline).count())) <= 0) break;
    char buf[4096];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) break;
    screen_.append(buf, static_cast<std::size_t>(got));
  }
}

// Searches everything shown since the start, so bytes that appeared before the call count too.
bool PtyProgram::WaitForScreen(std::string_view bytes) {
  const auto deadline = Clock::now() + kDeadline;
  while (screen_.find(bytes) == std::string::npos) {
    if (status_) {
      // The program may have ended with output still in the terminal, so drain it and look one
      // last time.
      Finish();
      return screen_.find(bytes) != std::string::npos;
    }
    auto left = Remaining(deadline);
    if (left.count() == 0) return false;
    Pump(left);
  }
  return true;
}

// The line starts with the call's number and its arguments in hex, or says "running". It is empty
// when the process is gone.
std::string PtyProgram::Syscall() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

bool PtyProgram::Pausing() {
  if (status_ || pid_ <= 0) return false;
  std::istringstream words(Syscall());
  long nr = -1;
  if (!(words >> nr)) return false;  // "running"
#ifdef SYS_clock_nanosleep_time64  // 32-bit targets with a 64-bit time_t
  if (nr == SYS_clock_nanosleep_time64) return true;
#endif
  return nr == SYS_nanosleep || nr == SYS_clock_nanosleep;
}

bool PtyProgram::WaitUntilPausing() {
  const auto deadline = Clock::now() + kDeadline;
  while (!Pausing()) {
    if (status_ || Remaining(deadline).count() == 0) return false;
    // Entering a system call wakes no poll, so the state is checked every millisecond. Pump also
    // keeps the screen drained, so the program cannot get stuck on a full terminal.
    Pump(std::chrono::milliseconds{1});
  }
  return true;
}

bool PtyProgram::WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    Reap(false);
    // The end of the child wins: `condition` is not asked after it, even if it would hold.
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
  // The last ") " is taken because the name may hold one too: in "7 (a) b) S 1" it is at 7, so the
  // state is at 9. 'X' also stands for a process that is gone, and Running counts it as ended.
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'X';
}

bool PtyProgram::WaitUntilStopped() {
  return WaitUntil([this] { return State() == 'T'; });
}

bool PtyProgram::Running() {
  Reap(false);
  if (status_ || pid_ <= 0) return false;
  const char state = State();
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
      // The kernel prints arguments in hex, so descriptor 0 is "0x0". A read from any other
      // descriptor does not count as waiting for a key.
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

// Bytes typed but not yet read by the program, or -1 when the slave is closed or the query fails.
int PtyProgram::PendingInput() const {
  int n = -1;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return -1;
  return n;
}

// The terminal may take only part of the keys, so the rest is sent again. After a Hangup nothing
// is typed and no failure is recorded.
void PtyProgram::Type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "typing: " << std::strerror(errno);
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProgram::Signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void PtyProgram::Hangup() {
  // The runner's is the only master, so closing it hangs up the terminal. The -1 below makes Pump,
  // Type and Finish leave it alone.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::optional<int> PtyProgram::WaitForExit() {
  const auto deadline = Clock::now() + kDeadline;
  while (!status_ && parent_ > 0) {
    auto left = Remaining(deadline);
    if (left.count() == 0) break;
    Pump(left);
  }
  // At the deadline the processes are killed and reaped, and the caller gets nullopt, although
  // `status_` now holds the result of the kill. Finish runs on both ways out, so screen and
  // settings can be looked at after a timeout too.
  if (!status_) {
    if (parent_ > 0) {
      KillAll();
      Reap(true);
    }
    Finish();
    return std::nullopt;
  }
  Finish();
  return status_;
}

// Only a stream set to Capture has such a file. Before the program has ended it may hold just part
// of the output.
std::string PtyProgram::Captured(int fd) const {
  return captures_.Read("fd" + std::to_string(fd));
}

}  // namespace zephron::testing

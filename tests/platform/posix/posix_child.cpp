/*
 * Launches a program as a child process and reports how it ended, how much it used and what it
 * wrote. StartChild works out a ChildPlan before fork; ChildMain then carries it out step by step
 * in the child and ends in execve or in an exit code that tells which step failed. DetachedChild
 * wraps this for runs without a terminal: its constructor starts the child, Wait polls against a
 * deadline and reads the capture files back, and the destructor kills and reaps a child still
 * unreaped. Whether strace works and whether the test is emulated is worked out once per process
 * and kept in function-local statics.
 */
#include "platform/posix/posix_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"

extern char** environ;

namespace zephron::testing {

namespace {

// Everything the child needs, worked out before fork so that the child only makes calls.
struct ChildPlan {
  std::string dir;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // empty: the test's own
  // Points into the strings of `argv`, as env_pointers does into `env`, so neither vector may
  // change once the pointers are taken, and the plan must not be copied.
  std::vector<char*> argv_pointers;
  std::vector<char*> env_pointers;  // null alone: the test's own
  Stream::Kind kinds[3];
  std::string paths[3];
  int fds[3] = {-1, -1, -1};
  int terminal = -1;
  std::vector<int> ignored;
  bool nonblocking_stdin = false;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> open_files_limit;
  std::optional<uid_t> user;
  bool job_control = false;
  int report_pid = -1;  // where the program's pid goes when it is not the child itself
};

// Exit codes of a child that could not be set up; the program itself never uses them.
constexpr int kSetupSession = 120;
// Descriptors 0 to 2 give 121 to 123, which is why the next code is 124.
constexpr int kSetupStream = 121;  // + descriptor number
constexpr int kSetupDir = 124;
constexpr int kSetupLimit = 125;
constexpr int kSetupUser = 126;
constexpr int kSetupExec = 127;

// The test's environment with `additions` put in: a variable that is also among the additions is
// left out, so the program finds one value for it.
std::vector<std::string> Environment(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The '=' stays in the name so that only whole names match: "TERM=xterm" gives "TERM=", which
    // "TERM=dumb" starts with but "TERMINFO=/x" does not. An entry without '=' gives an empty
    // name, because npos + 1 wraps to 0, and so counts as replaced.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& add : additions) replaced |= add.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), additions.begin(), additions.end());
  return env;
}

// The null-ended array execve expects. No strings give a single null, and the pointers hold only
// while the strings stay where they are.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Opens what descriptor `fd` is to get, at a number above the standard three so that
// nothing opened later lands on a standard descriptor by accident.
int OpenStream(const ChildPlan& plan, int fd) {
  int got = -1;
  const bool reading = fd == 0;
  switch (plan.kinds[fd]) {
    case Stream::Kind::Terminal: got = ::dup(plan.terminal); break;
    case Stream::Kind::Descriptor: got = ::dup(plan.fds[fd]); break;
    case Stream::Kind::Capture:
    case Stream::Kind::File:
      got = reading ? ::open(plan.paths[fd].c_str(), O_RDONLY)
                    : ::open(plan.paths[fd].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Stream::Kind::DevNull: got = ::open("/dev/null", reading ? O_RDONLY : O_WRONLY); break;
    case Stream::Kind::DevFull: got = ::open("/dev/full", reading ? O_RDONLY : O_WRONLY); break;
    // With its only read end closed, a write raises SIGPIPE, or fails with EPIPE if the program
    // ignores that signal.
    case Stream::Kind::PipeWithoutReader: {
      int ends[2];
      if (::pipe(ends) != 0) return -1;
      ::close(ends[0]);
      got = ends[1];
      break;
    }
    case Stream::Kind::Closed:
    case Stream::Kind::SameAsOutput: return -1;
  }
  if (got < 0) return -1;
  // Takes the lowest free number from 10 up. Close-on-exec keeps this copy from the program, while
  // the dup2 in ChildMain makes a standard descriptor without that flag.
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
    if (::setpgid(0, 0) != 0 || ::tcsetpgrp(plan.terminal, ::getpid()) != 0) {
      ::_exit(kSetupSession);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // Must come before the closing loop below, which also closes the pipe. StartChild waits for this
  // pid at the other end.
  if (::write(plan.report_pid, &program, sizeof program) != sizeof program) {
    ::_exit(kSetupSession);
  }
  // This process never execs: without this it would keep the runner's other terminals,
  // and theirs would never see their last reader go.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  // Descriptors 0 to 2 stay open here. 1024 stands in when sysconf gives no limit.
  for (int fd = 3; fd < (open_max > 0 ? open_max : 1024); ++fd) ::close(fd);
  int status = 0;
  // Without WUNTRACED a stopped program does not end this wait; only its real end does.
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(kSetupSession);
  }
  // Dies of the same signal, so that whoever waits for this process sees the status the program
  // had: a program ended by SIGTERM shows as signal 15, not as an exit code.
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupSession);
}

// Leaves by execve or _exit only. A plain exit would run the test runner's exit handlers and flush
// its buffered output a second time.
[[noreturn]] void ChildMain(const ChildPlan& plan) {
  // A session of its own: with a terminal, that terminal becomes its controlling one;
  // without, it has none, and /dev/tty cannot be opened.
  if (::setsid() < 0) ::_exit(kSetupSession);
  // The ioctl works only for a session leader that has no controlling terminal yet, so setsid has
  // to come first.
  if (plan.terminal >= 0 && ::ioctl(plan.terminal, TIOCSCTTY, 0) < 0) ::_exit(kSetupSession);

  int source[3] = {-1, -1, -1};
  // Opens all sources before placing any. A Descriptor stream may name one of the test's own 0 to
  // 2, which the second loop would already have overwritten.
  for (int fd = 0; fd < 3; ++fd) {
    if (plan.kinds[fd] == Stream::Kind::Closed || plan.kinds[fd] == Stream::Kind::SameAsOutput) {
      continue;
    }
    source[fd] = OpenStream(plan, fd);
    if (source[fd] < 0) ::_exit(kSetupStream + fd);
  }
  // Goes upwards, so descriptor 1 is in place when standard error copies it. If standard output is
  // Closed, that dup2 fails and the child exits with 123.
  for (int fd = 0; fd < 3; ++fd) {
    if (plan.kinds[fd] == Stream::Kind::SameAsOutput) {
      if (::dup2(1, fd) < 0) ::_exit(kSetupStream + fd);
    } else if (source[fd] < 0) {
      ::close(fd);
    } else if (::dup2(source[fd], fd) < 0) {
      ::_exit(kSetupStream + fd);
    }
  }

  // The program starts as a BBS would start it: default signal actions, nothing blocked,
  // whatever the test runner had.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // SIGKILL and SIGSTOP refuse a new action; their failure does not matter, since they have the
  // default one anyway.
  for (int sig = 1; sig < NSIG; ++sig) {
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  // Comes after the reset, which would undo it. An ignored signal stays ignored across exec.
  for (int sig : plan.ignored) {
    action.sa_handler = SIG_IGN;
    ::sigaction(sig, &action, nullptr);
  }
  // The signal mask also survives exec, so a signal blocked by the runner would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // O_NONBLOCK belongs to the open file, not to the descriptor: on a terminal or a shared
  // descriptor, every duplicate of it becomes nonblocking too.
  if (plan.nonblocking_stdin) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  if (plan.file_size_limit) {
    // Sets the hard limit as well as the soft one, so an unprivileged program cannot raise it
    // again.
    const rlimit limit{*plan.file_size_limit, *plan.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupLimit);
  }
  // Tests end the program by signals that dump core by default; no core files.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // With job control, what follows runs in the program's process. A setup failure there, such as
  // exit 124, still reaches the runner, because the waiting parent passes the code on.
  if (plan.job_control) StartUnderShell(plan);
  if (::chdir(plan.dir.c_str()) != 0) ::_exit(kSetupDir);
  // Kept until the streams are placed: with a limit of 5, say, OpenStream could not get a
  // descriptor at 10 or above. Only the soft limit changes, and a value above the hard one fails
  // for an unprivileged test.
  if (plan.open_files_limit) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = *plan.open_files_limit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(kSetupLimit);
  }
  // Groups go first and the user last, because after setuid the process no longer has the right to
  // change its groups.
  if (plan.user && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(*plan.user)) != 0 ||
                    ::setuid(*plan.user) != 0)) {
    ::_exit(kSetupUser);
  }
  char* const* env = plan.env.empty() ? environ : plan.env_pointers.data();
  ::execve(plan.argv_pointers[0], plan.argv_pointers.data(), env);
  ::_exit(kSetupExec);
}

}  // namespace

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left counts as 0 and Wait takes the deadline as reached.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds{0};
}

// All three streams have to be set, since a Stream is Terminal by default and StartChild refuses
// that without a terminal.
ChildSetup DetachedSetup(const std::filesystem::path& dir) {
  ChildSetup setup;
  setup.dir = dir;
  setup.in = Stream::Of(Stream::Kind::DevNull);
  setup.out = Stream::Of(Stream::Kind::Capture);
  setup.err = Stream::Of(Stream::Kind::Capture);
  return setup;
}

std::string DescribeStatus(std::optional<int> status) {
  if (!status) return "no exit before the deadline";
  if (WIFEXITED(*status)) {
    const int code = WEXITSTATUS(*status);
    std::string text = "exit " + std::to_string(code);
    // Exit 122, for example, lies between 120 and 127 and means that standard output could not be
    // set up.
    if (code >= kSetupSession && code <= kSetupExec) text += " (the test could not start it)";
    return text;
  }
  if (WIFSIGNALED(*status)) {
    return "signal " + std::to_string(WTERMSIG(*status)) + " (" + ::strsignal(WTERMSIG(*status)) +
           ")";
  }
  return "status " + std::to_string(*status);
}

bool ChildRun::ExitedWith(int code) const {
  return problem.empty() && status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::string ChildRun::Describe() const {
  std::string text = problem.empty() ? DescribeStatus(status) : problem;
  text += ", " + std::to_string(out.size()) + " bytes on standard output";
  if (!err.empty()) text += "; standard error:\n" + err;
  return text;
}

// Also gives -1 when the running kernel does not know the call; Wait then checks every 2 ms
// instead.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The program as another user can start it. The build tree may lie where he cannot reach it
// (a clone in root's home, mode 0700), so he is given a copy in a directory everyone may
// enter, made at the first such run and removed when the tests end. A copy for each program.
std::string ProgramFor(const ChildSetup& setup, std::string& problem) {
  // Without another user the program runs from where it lies. Below, an empty result means
  // failure, with `problem` set.
  if (!setup.user || *setup.user == ::geteuid()) return setup.program.string();
  struct Copies {
    std::filesystem::path dir;
    std::map<std::filesystem::path, std::filesystem::path> made;
    ~Copies() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };
  // Removed by its destructor at the test's normal exit. Forked children leave by _exit or execve,
  // so they never run it and the copies stay for later runs.
  static Copies copies;
  if (const auto made = copies.made.find(setup.program); made != copies.made.end()) {
    return made->second.string();
  }
  if (copies.dir.empty()) {
    // mkdtemp writes the final name into this string and makes the directory with mode 0700, hence
    // the chmod.
    std::string dir = (std::filesystem::temp_directory_path() / "zephron-program.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr || ::chmod(dir.c_str(), 0755) != 0) {
      problem = "a directory for the program's copy: " + std::string(std::strerror(errno));
      return {};
    }
    copies.dir = dir;
  }
  // The running number keeps apart programs with the same file name from different directories:
  // "0-tool", then "1-tool".
  const std::filesystem::path copy =
      copies.dir / (std::to_string(copies.made.size()) + "-" + setup.program.filename().string());
  std::error_code error;
  std::filesystem::copy_file(setup.program, copy, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    problem = "a copy of " + setup.program.string() +
              " for another user: " + (error ? error.message() : std::string(std::strerror(errno)));
    return {};
  }
  copies.made.emplace(setup.program, copy);
  return copy.string();
}

pid_t StartChild(const ChildSetup& setup, const std::filesystem::path& captures, int terminal,
                 std::string& problem, pid_t* program_pid) {
  ChildPlan plan;
  plan.dir = setup.dir.string();
  if (!setup.prefix.empty()) {
    // execve does not search PATH, so the first word becomes a full path: {"strace", "-o",
    // "trace"} turns into /usr/bin/strace, -o, trace, then the program.
    const auto found = FindInPath(setup.prefix.front());
    if (!found) {
      problem = setup.prefix.front() + " is not in PATH";
      return -1;
    }
    plan.argv.push_back(found->string());
    plan.argv.insert(plan.argv.end(), setup.prefix.begin() + 1, setup.prefix.end());
  }
  const std::string program = ProgramFor(setup, problem);
  if (program.empty()) return -1;
  plan.argv.push_back(program);
  plan.argv.insert(plan.argv.end(), setup.arguments.begin(), setup.arguments.end());
  if (!setup.environment.empty()) plan.env = Environment(setup.environment);
  // Only now are both vectors complete; adding to them later would leave these pointers dangling.
  plan.argv_pointers = Pointers(plan.argv);
  plan.env_pointers = Pointers(plan.env);
  const Stream* streams[3] = {&setup.in, &setup.out, &setup.err};
  for (int fd = 0; fd < 3; ++fd) {
    const Stream& stream = *streams[fd];
    if (stream.kind == Stream::Kind::Terminal && terminal < 0) {
      problem = "a run without a terminal has none to give the program";
      return -1;
    }
    if (stream.kind == Stream::Kind::SameAsOutput && fd != 2) {
      problem = "only standard error can go where standard output goes";
      return -1;
    }
    plan.kinds[fd] = stream.kind;
    plan.fds[fd] = stream.fd;
    // Wait reads the captures back by these names, "fd1" and "fd2".
    plan.paths[fd] = stream.kind == Stream::Kind::Capture
                         ? (captures / ("fd" + std::to_string(fd))).string()
                         : stream.path.string();
  }
  plan.terminal = terminal;
  plan.ignored = setup.ignored_signals;
  plan.nonblocking_stdin = setup.nonblocking_stdin;
  plan.file_size_limit = setup.file_size_limit;
  plan.open_files_limit = setup.open_files_limit;
  plan.user = setup.user;
  plan.job_control = setup.job_control && terminal >= 0;

  int report[2] = {-1, -1};
  if (plan.job_control) {
    // Close-on-exec, so that the program does not inherit the pipe.
    if (::pipe2(report, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      return -1;
    }
    plan.report_pid = report[1];
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    problem = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) ChildMain(plan);
  if (program_pid) *program_pid = pid;
  if (plan.job_control) {
    ::close(report[1]);
    pollfd p{report[0], POLLIN, 0};
    pid_t program = -1;
    // The parent's write end is closed by now, so a child that dies before reporting ends the poll
    // at once with a read of 0 bytes. `problem` is set then, but the pid is still returned, and
    // the child remains to be reaped.
    if (::poll(&p, 1, static_cast<int>(kDeadline.count())) <= 0 ||
        ::read(report[0], &program, sizeof program) != sizeof program) {
      problem = "the program under the stand-in shell did not start";
    } else if (program_pid) {
      *program_pid = program;
    }
    ::close(report[0]);
  }
  return pid;
}

DetachedChild::DetachedChild(ChildSetup setup)
    : setup_(std::move(setup)), deadline_(Clock::now() + setup_.timeout) {
  if (setup_.out.kind == Stream::Kind::Capture || setup_.err.kind == Stream::Kind::Capture) {
    try {
      // If this throws, pid_ stays -1, and Wait returns at once with the problem.
      captures_.emplace();
    } catch (const std::exception& error) {
      run_.problem = std::string("no directory for what the child writes: ") + error.what();
      return;
    }
  }
  pid_ =
      StartChild(setup_, captures_ ? captures_->path() : std::filesystem::path(), -1, run_.problem);
  if (pid_ > 0) pidfd_ = OpenPidfd(pid_);
}

DetachedChild::~DetachedChild() {
  // A status means the child has been reaped, and its pid may by then belong to another process.
  if (pid_ > 0 && !run_.status) {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

ChildRun DetachedChild::Wait() {
  // A second call returns the stored result, and a child that never started returns its problem.
  if (pid_ <= 0 || run_.status) return run_;
  int status = 0;
  for (;;) {
    const pid_t got = ::wait4(pid_, &status, WNOHANG, &run_.usage);
    if (got == pid_) {
      run_.status = status;
      break;
    }
    if (got < 0 && errno != EINTR) break;
    const auto left = Remaining(deadline_);
    if (left.count() == 0) {
      ::kill(pid_, SIGKILL);
      // Reaps the killed child but leaves run_.status empty, so that ExitedWith is false for any
      // code. Setting pid_ to -1 keeps the destructor from signalling a pid no longer ours.
      while (::wait4(pid_, &status, 0, &run_.usage) < 0 && errno == EINTR) {
      }
      run_.problem = "killed after " + std::to_string(setup_.timeout.count()) + " ms";
      pid_ = -1;
      break;
    }
    if (pidfd_ >= 0) {
      // The pidfd only cuts the sleep short; the wait4 at the top of the loop still collects the
      // status.
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(2000);
    }
  }
  // Also done after a kill, so a failure message can show what the child wrote until then.
  if (setup_.out.kind == Stream::Kind::Capture) run_.out = captures_->Read("fd1");
  if (setup_.err.kind == Stream::Kind::Capture) run_.err = captures_->Read("fd2");
  return run_;
}

ChildRun RunDetached(ChildSetup setup, const std::function<void(pid_t)>& while_running) {
  DetachedChild child(std::move(setup));
  // If the callback throws, the destructor of `child` kills and reaps the process.
  if (while_running && child.pid() > 0) while_running(child.pid());
  return child.Wait();
}

ChildRun RunMeasuringPeak(ChildSetup setup, long& peak_kib) {
  const TempDir report;
  const std::filesystem::path peak = report / "peak";
  // Goes before any prefix already there, so the probe is what gets started and a tracer becomes
  // part of its arguments.
  setup.prefix.insert(setup.prefix.begin(), {ZEPHRON_PEAK_MEMORY, peak.string()});
  ChildRun run = RunDetached(std::move(setup));
  std::ifstream in(peak);
  if (!(in >> peak_kib)) peak_kib = 0;
  return run;
}

std::optional<std::filesystem::path> FindInPath(const std::string& name) {
  // A name with a slash is taken as it is, without checking that it exists.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry, as in "/a::/b", means the current directory.
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> StraceUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (!FindInPath("strace")) return "strace is not installed (apt-get install strace)";
    // Being installed is not enough, since tracing may be forbidden, so /bin/true is run under
    // strace as a trial.
    ChildSetup setup = DetachedSetup(std::filesystem::temp_directory_path());
    setup.program = "/bin/true";
    setup.prefix = {"strace", "-o", "/dev/null"};
    const ChildRun run = RunDetached(setup);
    if (!run.ExitedWith(0)) return "strace cannot trace a child here: " + run.Describe();
    return std::nullopt;
  }();
  return reason;
}

std::optional<std::string> Emulated() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    // Set for the tests of a cross build, from the emulator CMake runs them with.
    if (const char* emulator = std::getenv("ZEPHRON_EMULATOR"); emulator && *emulator) {
      return std::string("run under the emulator ") + emulator;
    }
    // Run by hand, say through binfmt: while this process reads its own system call, the
    // kernel names it by the emulator's number, not by this build's.
    std::ifstream in("/proc/self/syscall");
    long nr = -1;
    // An aarch64 build, for example, reads with call 63, while an x86-64 kernel below the emulator
    // reports 0. If the file cannot be read, the test counts as not emulated.
    if (in >> nr && nr != SYS_read) {
      return "run under an emulator: the kernel sees system call " + std::to_string(nr) +
             " where this build reads with " + std::to_string(SYS_read);
    }
    return std::nullopt;
  }();
  return reason;
}

}  // namespace zephron::testing

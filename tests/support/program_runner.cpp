/*
 * Starts a child by fork and execve with its streams, directory and limits arranged, then collects
 * its output, wait status and resource usage under a timeout. Argument and environment arrays are
 * built before the fork, so the child has little left to do but make system calls. A close-on-exec
 * pipe carries a setup error back; the parent reads it to its end first, then drains the output,
 * then reaps. The checks for strace and for an emulator keep their answer for the life of the
 * process.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zephron::testing {

namespace {

// Moves a descriptor above 2, so that a test started with 0, 1 or 2 closed cannot have
// its pipes land on the numbers the child's standard streams are set up on.
int AboveStandard(int fd) {
  if (fd > 2) return fd;
  // Takes the lowest free number from 3 up and keeps close-on-exec, which a plain dup would drop.
  // A negative `fd` fails here too and comes back negative, which MakePipe checks for.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = AboveStandard(fds[0]);
  fds[1] = AboveStandard(fds[1]);
  return fds[0] >= 0 && fds[1] >= 0;
}

// What the child reports back when it cannot get as far as exec.
struct ChildError {
  // Index into kSteps.
  int step;
  int error;
};
// The order must match the step numbers RunProgram passes to ChildFails. Step 4 also covers
// pointing standard error at standard output.
constexpr const char* kSteps[] = {"setsid", "chdir", "setrlimit", "stdin", "stdout", "exec"};

[[noreturn]] void ChildFails(int report_fd, int step) {
  // errno is copied before the write can change it. The struct is far smaller than a pipe's atomic
  // write size, so the parent gets it whole or not at all.
  const ChildError report{step, errno};
  ssize_t ignored = ::write(report_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

// Puts `fd` on `target` in the child; only async-signal-safe calls.
bool Place(int fd, int target) {
  if (fd < 0) return false;
  // With descriptor 0 closed at the start, open can return 0 itself; going on to the close below
  // would then shut the stream just set up.
  if (fd == target) return true;
  // The copy dup2 makes is not close-on-exec, so a pipe end from MakePipe survives exec on its new
  // number.
  const bool ok = ::dup2(fd, target) == target;
  ::close(fd);
  return ok;
}

std::vector<std::string> Environment(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an added "TERM=dumb" replaces an inherited "TERM=xterm" but
    // leaves "TERMINFO=/x" alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& add : additions) replaced |= add.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), additions.begin(), additions.end());
  return env;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged. The closing null
// is the end mark execve looks for.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// A child that fails before exec ends with 127, which a program could return as well; the empty
// `problem` tells the two apart.
bool RunResult::ExitedWith(int code) const {
  return problem.empty() && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string RunResult::Describe() const {
  std::ostringstream out;
  if (!problem.empty()) out << problem << "; ";
  if (WIFEXITED(status)) {
    out << "exited with " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out << "killed by signal " << WTERMSIG(status) << " (" << ::strsignal(WTERMSIG(status))
        << ")";
  } else {
    out << "status " << status;
  }
  out << ", " << output.size() << " bytes on standard output";
  return out.str();
}

RunResult RunMeasuringPeak(RunOptions options, long& peak_kib) {
  // mkstemp writes the final name over the X's, so this has to be a writable array.
  char report[] = "/tmp/zephron-peak-XXXXXX";
  const int fd = ::mkstemp(report);
  peak_kib = 0;
  if (fd < 0) {
    RunResult failed;
    failed.problem = "mkstemp failed";
    return failed;
  }
  ::close(fd);
  // The probe goes before any prefix already there: {"strace"} becomes {probe, report, "strace"},
  // followed by the program.
  options.prefix.insert(options.prefix.begin(), {ZEPHRON_PEAK_MEMORY, report});
  RunResult run = RunProgram(options);
  std::ifstream in(report);
  if (!(in >> peak_kib)) peak_kib = 0;
  ::unlink(report);
  return run;
}

std::optional<std::filesystem::path> FindInPath(const std::string& name) {
  // A name with a slash is returned unchecked. If relative, RunProgram's child resolves it after
  // its chdir, and a missing file shows up as a failed exec.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element in PATH means the current directory.
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

RunResult RunProgram(const RunOptions& options) {
  RunResult result;
  std::vector<std::string> argv;
  if (!options.prefix.empty()) {
    // execve does not search PATH, so the lookup happens here, while a failure can still be
    // reported without a child.
    const auto found = FindInPath(options.prefix.front());
    if (!found) {
      result.problem = options.prefix.front() + " is not in PATH";
      return result;
    }
    argv.push_back(found->string());
    argv.insert(argv.end(), options.prefix.begin() + 1, options.prefix.end());
  }
  argv.push_back(options.program.string());
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env = Environment(options.environment);
  // Taken only once both vectors are complete, since a later insertion could move the strings.
  std::vector<char*> argv_ptrs = Pointers(argv);
  std::vector<char*> env_ptrs = Pointers(env);
  const std::string directory = options.directory.string();
  const std::string stdin_file = options.stdin_file.string();

  int report[2];
  int out[2] = {-1, -1};
  if (!MakePipe(report) || (options.stdout_mode == StdoutMode::Capture && !MakePipe(out))) {
    result.problem = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.problem = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // A session of its own has no controlling terminal, so the screen clear never reaches
    // the terminal the tests were started from; terminal behaviour is the pty tests' job.
    if (::setsid() < 0) ChildFails(report[1], 0);
    // Comes before the streams are opened, so a relative `stdin_file` is looked up in the child's
    // directory.
    if (::chdir(directory.c_str()) != 0) ChildFails(report[1], 1);
    if (options.file_size_limit) {
      const struct rlimit limit {*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails(report[1], 2);
    }
    switch (options.stdin_mode) {
      case StdinMode::DevNull:
        if (!Place(::open("/dev/null", O_RDONLY), 0)) ChildFails(report[1], 3);
        break;
      case StdinMode::File:
        if (!Place(::open(stdin_file.c_str(), O_RDONLY), 0)) ChildFails(report[1], 3);
        break;
      case StdinMode::Closed: ::close(0); break;
    }
    switch (options.stdout_mode) {
      case StdoutMode::Capture:
        if (!Place(out[1], 1)) ChildFails(report[1], 4);
        break;
      case StdoutMode::DevNull:
        // If standard input was closed above, this open lands on 0; Place copies it to 1 and
        // closes 0, so input stays closed.
        if (!Place(::open("/dev/null", O_WRONLY), 1)) ChildFails(report[1], 4);
        break;
      case StdoutMode::Closed: ::close(1); break;
    }
    // Has to follow the switch above, because it copies whatever descriptor 1 has become.
    if (options.stderr_to_stdout && ::dup2(1, 2) != 2) ChildFails(report[1], 4);
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    ChildFails(report[1], 5);
  }

  ::close(report[1]);
  // While the parent kept a write end, the read loop below could not see the end of the output.
  if (out[1] >= 0) ::close(out[1]);

  // The report pipe closes at exec or when the child gives up before it.
  ChildError child_error{};
  ssize_t got;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A full struct means setup or exec failed; end of file with nothing read means the pipe closed
  // without a report. Either way the child is still reaped below.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    result.problem = std::string("child could not ") + kSteps[child_error.step] + ": " +
                     std::strerror(child_error.error);
  }

  // Wait for the output to end and the child to exit, whichever comes last, up to the
  // timeout. The pidfd becomes readable when the child exits.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool exited = false;
  // Both conditions count: output can still be in the pipe after the exit, and a child may close
  // its output long before it ends. A descendant that holds the pipe keeps the loop going until
  // the timeout.
  while (out[0] >= 0 || (!exited && pidfd >= 0)) {
    struct pollfd fds[2];
    nfds_t count = 0;
    if (out[0] >= 0) fds[count++] = {out[0], POLLIN, 0};
    if (!exited && pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.problem = "killed after " + std::to_string(options.timeout.count()) + " s";
      break;
    }
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      // A hangup without data counts as well: the read below then returns 0 and closes the pipe.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == pidfd) {
        exited = true;
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(out[0]);
        out[0] = -1;
      }
    }
  }
  if (out[0] >= 0) ::close(out[0]);
  if (pidfd >= 0) ::close(pidfd);
  // Also reaps a child killed at the timeout. wait4 gives the usage of this one child, where
  // getrusage would add up all that were reaped.
  while (::wait4(pid, &result.status, 0, &result.usage) < 0 && errno == EINTR) {
  }
  return result;
}

std::optional<std::string> StraceUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (!FindInPath("strace")) return "strace is not installed (apt-get install strace)";
    RunOptions options;
    options.directory = std::filesystem::temp_directory_path();
    options.program = "/bin/true";
    // Sending the trace to /dev/null keeps it off standard error. Running a real child shows
    // whether ptrace is permitted, which finding the binary does not.
    options.prefix = {"strace", "-o", "/dev/null"};
    const RunResult run = RunProgram(options);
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
    // An aarch64 build reads with call 63, while an x86-64 kernel underneath reports its own read
    // as 0, so the two differ. An unreadable file counts as not emulated.
    if (in >> nr && nr != SYS_read) {
      return "run under an emulator: the kernel sees system call " + std::to_string(nr) +
             " where this build reads with " + std::to_string(SYS_read);
    }
    return std::nullopt;
  }();
  return reason;
}

}  // namespace zephron::testing

// Starts the built program (or any program) as a child process, the way a BBS starts it: in
// a node directory, in a session of its own, with its standard descriptors arranged, default
// signal actions and limits as asked. The one launcher of the tests: a detached run here, a
// run on a pseudo-terminal in posix_pty.h. Every wait has a deadline and fails instead of
// hanging.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zephron::testing {

// How long any one wait may take before the test fails.
inline constexpr std::chrono::milliseconds kDeadline{10000};
using Clock = std::chrono::steady_clock;
// What is left until `deadline`, never less than nothing.
std::chrono::milliseconds Remaining(Clock::time_point deadline);

// What the program finds on one of its standard descriptors when it starts.
struct Stream {
  enum class Kind {
    Terminal,           // the pseudo-terminal (pty runs only)
    Capture,            // a fresh regular file that the runner reads back after the run
    File,               // `path`: read from (descriptor 0) or created new (1 and 2)
    Closed,             // not open at all
    DevNull,            // /dev/null
    DevFull,            // /dev/full: every write fails with "no space"
    PipeWithoutReader,  // the write end of a pipe whose read end is already closed
    Descriptor,         // `fd`, a descriptor of the test's, shared with the child
    SameAsOutput,       // standard error only: wherever standard output goes
  };
  Kind kind = Kind::Terminal;
  std::filesystem::path path;
  int fd = -1;

  static Stream Of(Kind kind) { return Stream{kind, {}, -1}; }
  static Stream FileAt(std::filesystem::path path) {
    return Stream{Kind::File, std::move(path), -1};
  }
  static Stream Shared(int fd) { return Stream{Kind::Descriptor, {}, fd}; }
};

struct ChildSetup {
  std::filesystem::path dir;  // the node directory; the program's current directory
  std::filesystem::path program = ZEPHRON_BINARY;
  std::vector<std::string> arguments;  // the program itself takes none
  // Put in front of the program, as for a tracer: {"strace", "-o", "trace", ...}. Its first
  // word is looked up in PATH.
  std::vector<std::string> prefix;
  std::vector<std::string> environment;  // "NAME=value" entries added to the test's own
  Stream in, out, err;
  std::vector<int> ignored_signals;        // ignored when the program starts, as nohup does
  bool nonblocking_stdin = false;          // O_NONBLOCK on standard input, as some parents leave it
  std::optional<rlim_t> file_size_limit;   // RLIMIT_FSIZE in bytes
  std::optional<rlim_t> open_files_limit;  // RLIMIT_NOFILE, set last, right before exec
  // The user (and its group, with no others) the program runs as, taken on right before exec,
  // after the streams are open. Only root can take another's.
  std::optional<uid_t> user;
  // Pty runs: the program in a process group of its own in the terminal's foreground, its
  // parent in the same session, as a shell with job control starts it. Only then do the
  // stop signals stop it; a group without such a parent is orphaned, and the system drops
  // them.
  bool job_control = false;
  std::chrono::milliseconds timeout = 3 * kDeadline;  // detached runs: killed after that
};

// Standard input /dev/null, standard output and error captured, no terminal.
ChildSetup DetachedSetup(const std::filesystem::path& dir);

// "exit 0", "signal 15 (Terminated)", or "no exit before the deadline".
std::string DescribeStatus(std::optional<int> status);

struct ChildRun {
  std::optional<int> status;  // as wait4 gives it; nullopt when it had to be killed
  std::string out;            // what Capture streams received
  std::string err;
  struct rusage usage {};  // of the child, its time as a copy of the test before exec included
  std::string problem;     // set when the child could not be started

  bool ExitedWith(int code) const;
  // For failure messages: how it ended, and what it wrote to standard error.
  std::string Describe() const;
};

// A child started in a new session without a controlling terminal (Terminal streams are not
// allowed here). It is killed and reaped if it is still running when this goes.
class DetachedChild {
 public:
  explicit DetachedChild(ChildSetup setup);
  ~DetachedChild();
  DetachedChild(const DetachedChild&) = delete;
  DetachedChild& operator=(const DetachedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end, up to the setup's timeout, and collects what the child wrote.
  ChildRun Wait();

 private:
  ChildSetup setup_;
  std::optional<TempDir> captures_;  // only for Capture streams
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  ChildRun run_;
};

// Starts the child, gives `while_running` its pid right after the start, and waits for its end.
ChildRun RunDetached(ChildSetup setup, const std::function<void(pid_t)>& while_running = {});

// Runs as RunDetached does, through a small probe that starts the program afresh, and sets
// `peak_kib` to the program's own peak resident memory (0 when the probe could not tell).
// ChildRun::usage would not do: a child counts the test's memory it was a copy of until exec.
ChildRun RunMeasuringPeak(ChildSetup setup, long& peak_kib);

// Forks a child that sets itself up as `setup` says, on the terminal `terminal` (-1: none),
// and runs the program; capture files go into `captures`. The pid, or -1 with `problem` set.
// With job control, `program_pid` gets the program's pid, a child of the one returned.
pid_t StartChild(const ChildSetup& setup, const std::filesystem::path& captures, int terminal,
                 std::string& problem, pid_t* program_pid = nullptr);
// A descriptor that becomes readable when `pid` ends, or -1 where the system has none.
int OpenPidfd(pid_t pid);

// The full path of a program found in PATH, or nullopt.
std::optional<std::filesystem::path> FindInPath(const std::string& name);

// Why strace cannot trace a child here (not installed, ptrace refused), or nullopt when it
// can. Asked once per test binary.
std::optional<std::string> StraceUnavailable();

// Why these tests run under an emulator (qemu-user) rather than on the processor they were
// built for, or nullopt. Checks that watch the host's side of a process (its system calls,
// the descriptors it starts with) then see the emulator instead of the program.
std::optional<std::string> Emulated();

}  // namespace zephron::testing

// Runs the built program as a child process, either on a pseudo-terminal that is its
// controlling terminal (a sysop at the console) or in a session of its own with no terminal
// at all (a BBS that redirects everything). Every wait has a deadline and fails instead of
// hanging; a child still running when its runner goes is killed and reaped.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace zephron::testing {

// How long any one wait may take before the test fails.
inline constexpr std::chrono::milliseconds kDeadline{10000};

// What the program finds on one of its standard descriptors when it starts.
struct Stream {
  enum class Kind {
    Terminal,           // the pseudo-terminal (pty runs only)
    Capture,            // a fresh regular file that the runner reads back after the run
    File,               // `path`: read from (descriptor 0) or created anew (1 and 2)
    Closed,             // not open at all
    DevNull,            // /dev/null
    DevFull,            // /dev/full: every write fails with "no space"
    PipeWithoutReader,  // the write end of a pipe whose read end is already closed
  };
  Kind kind = Kind::Terminal;
  std::filesystem::path path;

  static Stream Of(Kind kind) { return Stream{kind, {}}; }
  static Stream FileAt(std::filesystem::path path) { return Stream{Kind::File, std::move(path)}; }
};

struct ChildSetup {
  std::filesystem::path dir;  // the node directory; the program's current directory
  Stream in, out, err;
  std::vector<int> ignored_signals;  // ignored when the program starts, as nohup does
  bool nonblocking_stdin = false;    // O_NONBLOCK on standard input, as some parents leave it
  std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes
  // Pty runs: the program in a process group of its own in the terminal's foreground, its
  // parent in the same session, as a shell with job control starts it. Only then do the
  // stop signals stop it; a group without such a parent is orphaned, and the system drops
  // them.
  bool job_control = false;
};

// "exit 0", "signal 15 (Terminated)", or "no exit before the deadline".
std::string DescribeStatus(std::optional<int> status);

// The bytes with ESC, CR, LF and other control bytes spelled out, for failure messages.
std::string Visible(std::string_view bytes);

// "" when both hold the same settings, else each field that differs, before -> after.
std::string SettingsDiff(const termios& before, const termios& after);

// The bytes of an example node directory's input file.
std::string ExampleNodeFile(const std::string& name);
// Copies the example ZEPHRON.CFG and DOOR.SYS into `dir`.
void MakeValidNode(const std::filesystem::path& dir);

struct DetachedRun {
  std::optional<int> status;
  std::string out;  // what Capture streams received
  std::string err;
};

// Runs the program in a new session without a controlling terminal. Terminal streams are
// not allowed here. `while_running` gets the child's pid right after it has been started,
// before the runner waits for its end.
DetachedRun RunDetached(ChildSetup setup, const std::function<void(pid_t)>& while_running = {});
// Standard input /dev/null, standard output and error captured.
ChildSetup DetachedSetup(const std::filesystem::path& dir);

// Why this machine cannot tell what a process is blocked in (/proc/PID/syscall), which the
// key-wait tests need, or nullopt when it can.
std::optional<std::string> SyscallStateUnavailable();

// The program on a pseudo-terminal of 80 x 25 that becomes its controlling terminal.
class PtyProgram {
 public:
  explicit PtyProgram(ChildSetup setup);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // The terminal's settings now, and setting them before Start.
  termios Settings() const;
  void SetSettings(const termios& settings);

  void Start();
  pid_t pid() const { return pid_; }

  // True once the screen (all the terminal showed since Start) holds `bytes`.
  [[nodiscard]] bool WaitForScreen(std::string_view bytes);
  // True once the program is blocked reading a key from standard input; false when it
  // ended first or the deadline passed.
  [[nodiscard]] bool WaitUntilReadingKey();
  // True once the program is sleeping (the key prompt's pause).
  [[nodiscard]] bool WaitUntilPausing();
  // True once the program is stopped (by a stop signal).
  [[nodiscard]] bool WaitUntilStopped();
  // Whether the program has not ended yet.
  bool Running();
  // Whether the program is sleeping at this moment.
  bool Pausing();

  // Bytes the terminal holds for a reader of standard input now.
  int PendingInput() const;

  void Type(std::string_view keys);
  void Signal(int sig);
  // Closes the terminal's master side: the terminal hangs up.
  void Hangup();

  // The wait status once the program has ended, nullopt when it did not end before the
  // deadline (it is then killed). Afterwards the screen holds everything the program showed.
  std::optional<int> WaitForExit();

  const std::string& Screen() const { return screen_; }
  // The terminal's settings right after the program ended (nullopt after a hangup).
  const std::optional<termios>& SettingsAtExit() const { return settings_at_exit_; }
  // Input the terminal still held for a reader right after the program ended.
  const std::string& InputLeftAtExit() const { return input_left_; }
  // What a Capture stream on descriptor 1 or 2 received.
  std::string Captured(int fd) const;

 private:
  // Reads what the terminal shows for up to `timeout`; notes the child's end.
  void Pump(std::chrono::milliseconds timeout);
  bool Reap(bool block);
  void Finish();
  std::string Syscall() const;
  bool WaitUntil(const std::function<bool()>& condition);
  // The program's state letter in /proc (R, S, T, Z, ...), 'X' when it is gone.
  char State() const;
  void KillAll();

  ChildSetup setup_;
  TempDir captures_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;     // the program
  pid_t parent_ = -1;  // the child the runner waits for: the program, or its parent
  int pidfd_ = -1;
  std::optional<int> status_;
  bool finished_ = false;
  std::string screen_;
  std::optional<termios> settings_at_exit_;
  std::string input_left_;
};

}  // namespace zephron::testing

// Runs the built program on a pseudo-terminal that is its controlling terminal, as a sysop at
// the console sees it; the child is started by the launcher of posix_child.h. Every wait
// has a deadline and fails instead of hanging; a child still running when its runner goes is
// killed and reaped.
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

#include "platform/posix/posix_child.h"
#include "support/test_support.h"

namespace zephron::testing {

// What the POSIX console sends the terminal: at the clear, light grey on black, the whole
// display erased, the cursor home and hidden; at the end, the default rendition and the
// cursor shown again.
inline const std::string kTerminalClear = "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25l";
inline const std::string kTerminalRestore = "\x1b[0m\x1b[?25h";

// The bytes with ESC, CR, LF and other control bytes spelled out, for failure messages.
std::string Visible(std::string_view bytes);

// "" when both hold the same settings, else each field that differs, before -> after.
std::string SettingsDiff(const termios& before, const termios& after);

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

// Runs the built program (or any program) as a child process in a given directory, the way
// a BBS starts it: no arguments, standard input and output arranged, no controlling
// terminal, optionally with a file-size limit.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephron::testing {

enum class StdinMode { DevNull, Closed, File };
enum class StdoutMode { Capture, DevNull, Closed };

struct RunOptions {
  std::filesystem::path directory;  // the working directory of the child
  std::filesystem::path program = ZEPHRON_BINARY;
  std::vector<std::string> arguments;  // the program itself takes none
  // Put in front of the program, as for a tracer: {"strace", "-o", "trace", ...}. Its first
  // word is looked up in PATH.
  std::vector<std::string> prefix;
  std::vector<std::string> environment;  // "NAME=value" entries added to the test's own
  StdinMode stdin_mode = StdinMode::DevNull;
  std::filesystem::path stdin_file;  // for StdinMode::File
  StdoutMode stdout_mode = StdoutMode::Capture;
  bool stderr_to_stdout = false;  // else standard error is the test's own
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE in the child, in bytes
  std::chrono::seconds timeout{30};       // killed after that; the result says so
};

struct RunResult {
  int status = -1;         // as wait4 gives it
  std::string output;      // what the child wrote to standard output (StdoutMode::Capture)
  struct rusage usage {};  // of the child
  std::string problem;     // set when the child could not be started or had to be killed

  bool ExitedWith(int code) const;
  // For failure messages: how it ended.
  std::string Describe() const;
};

RunResult RunProgram(const RunOptions& options);

// Runs as RunProgram does, through a small probe that starts the program afresh, and sets
// `peak_kib` to the program's own peak resident memory (0 when the probe could not tell).
RunResult RunMeasuringPeak(RunOptions options, long& peak_kib);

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

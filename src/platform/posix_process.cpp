#include <csignal>

#include "app/program_run.h"
#include "platform/platform.h"
#include "platform/posix_console.h"
#include "platform/posix_file_system.h"

namespace zephron {

int RunOnThisSystem() {
  ReserveStandardDescriptors();
  // A vanished reader or a file-size limit must end in a failure report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  PosixConsole console;
  PosixFileSystem fs;
  return RunZephron(console, fs);
}

}  // namespace zephron

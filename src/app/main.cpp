#include <csignal>

#include "app/program_run.h"
#include "platform/posix_console.h"
#include "platform/posix_file_system.h"

int main() {
  zephron::ReserveStandardDescriptors();
  // A vanished reader or a file-size limit must end in a failure report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  zephron::PosixConsole console;
  zephron::PosixFileSystem fs;
  return zephron::RunZephron(console, fs);
}

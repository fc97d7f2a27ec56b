#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "app/program_run.h"
#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"

namespace zephron {

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    int got = ::open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) ::close(got);
  }
}

namespace {

// What the standard library keeps for the exit (nothing is buffered) is done; the process
// ends here.
void EndProcess(int exit_code) { std::exit(exit_code); }

}  // namespace

void RunOnThisSystem(std::uint32_t longest_key_wait) {
  ReserveStandardDescriptors();
  // A vanished reader or a file-size limit must end in a failure report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  PosixConsole console;
  PosixFileSystem fs;
  RunZephron(console, fs, EndProcess, kFailureSegment, longest_key_wait);
}

}  // namespace zephron

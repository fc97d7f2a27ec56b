// The POSIX console's own promises that a whole run cannot show: the break key's previous
// action comes back exactly, and missing standard descriptors are filled with /dev/null.
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zephron {
namespace {

volatile sig_atomic_t g_interrupts = 0;
extern "C" void CountInterrupt(int) { g_interrupts = g_interrupts + 1; }

TEST(PosixConsoleBreak, IgnoredUntilRestoredThenAsBefore) {
  struct sigaction mine {};
  struct sigaction original {};
  mine.sa_handler = CountInterrupt;
  sigemptyset(&mine.sa_mask);
  sigaddset(&mine.sa_mask, SIGUSR1);
  mine.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGINT, &mine, &original), 0);
  g_interrupts = 0;

  {
    PosixConsole console;
    console.IgnoreBreak();
    struct sigaction during {};
    ::sigaction(SIGINT, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    ::raise(SIGINT);
    EXPECT_EQ(g_interrupts, 0);
    console.RestoreBreak();
  }

  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, &CountInterrupt);
  EXPECT_TRUE(after.sa_flags & SA_RESTART);
  EXPECT_EQ(sigismember(&after.sa_mask, SIGUSR1), 1);
  ::raise(SIGINT);
  EXPECT_EQ(g_interrupts, 1);
  ::sigaction(SIGINT, &original, nullptr);
}

// In a child, so that the test runner's own descriptors stay as they are. The child's exit
// code has bit fd set for each descriptor that is not as expected afterwards.
int ReserveInChild(const std::vector<int>& closed) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct stat null_device {};
    struct stat kept[3]{};
    if (::stat("/dev/null", &null_device) != 0) ::_exit(64);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) ::_exit(64);
    // Descriptors that stay open hold a pipe, so that they cannot be taken for /dev/null.
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(pipe_ends[fd == 0 ? 0 : 1], fd);
      ::fstat(fd, &kept[fd]);
    }
    for (int fd : closed) ::close(fd);
    ReserveStandardDescriptors();
    int wrong = 0;
    for (int fd = 0; fd < 3; ++fd) {
      struct stat st {};
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      const bool open = ::fstat(fd, &st) == 0;
      const bool ok = was_closed
                          ? open && S_ISCHR(st.st_mode) && st.st_rdev == null_device.st_rdev &&
                                (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR
                          : open && st.st_ino == kept[fd].st_ino;
      if (!ok) wrong |= 1 << fd;
    }
    ::_exit(wrong);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(ReserveStandardDescriptors, FillsEachClosedOneWithTheNullDeviceAndKeepsTheRest) {
  const std::vector<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string name = "closed: ";
    for (int fd : closed) name += std::to_string(fd) + " ";
    EXPECT_EQ(ReserveInChild(closed), 0) << name;
  }
}

}  // namespace
}  // namespace zephron

// The built program with no terminal at all, as a BBS that redirects its streams runs it:
// the report byte for byte on standard output, exit code 0 however standard output refuses
// the bytes, and no input or output file ever standing on a standard descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/pty_runner.h"
#include "support/test_support.h"

namespace zephron::testing {
namespace {

const std::string kMissingConfig =
    "\r\nFile not found in module ZEPHRON  at address 1000:0020\r\n";

// ZEPHRON.ANS of a run of the example node with every stream in place.
std::string ReferenceStatusScreen() {
  TempDir dir;
  MakeValidNode(dir.path());
  const DetachedRun run = RunDetached(DetachedSetup(dir.path()));
  EXPECT_EQ(DescribeStatus(run.status), "exit 0");
  return dir.Read("ZEPHRON.ANS");
}

TEST(ConsoleDetached, WithoutATerminalOnlyTheReportIsWritten) {
  const struct {
    const char* name;
    bool valid_node;
    std::string out;
  } cases[] = {
      {"ZEPHRON.CFG missing", false, kMissingConfig},
      {"normal run", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir node;
    if (c.valid_node) MakeValidNode(node.path());
    const DetachedRun run = RunDetached(DetachedSetup(node.path()));
    EXPECT_EQ(DescribeStatus(run.status), "exit 0");
    // The clear and the cursor find no terminal and send nothing anywhere.
    EXPECT_EQ(Visible(run.out), Visible(c.out));
    EXPECT_EQ(Visible(run.err), "");
    EXPECT_EQ(std::filesystem::exists(node / "ZEPHRON.ANS"), c.valid_node);
  }
}

TEST(ConsoleDetached, StandardOutputThatTakesNothingStillEndsWithExitZero) {
  const std::string reference = ReferenceStatusScreen();
  const struct {
    const char* name;
    Stream::Kind out;
  } outputs[] = {
      {"standard output closed", Stream::Kind::Closed},
      {"standard output a pipe whose reader has gone", Stream::Kind::PipeWithoutReader},
      {"standard output /dev/full", Stream::Kind::DevFull},
  };
  for (const auto& o : outputs) {
    for (bool valid_node : {false, true}) {
      SCOPED_TRACE(std::string(o.name) + (valid_node ? ", normal run" : ", ZEPHRON.CFG missing"));
      TempDir node;
      if (valid_node) MakeValidNode(node.path());
      ChildSetup setup = DetachedSetup(node.path());
      setup.out = Stream::Of(o.out);
      const DetachedRun run = RunDetached(setup);
      EXPECT_EQ(DescribeStatus(run.status), "exit 0");
      EXPECT_EQ(Visible(run.err), "");
      if (valid_node) {
        EXPECT_TRUE(node.Read("ZEPHRON.ANS") == reference) << "ZEPHRON.ANS differs";
      } else {
        EXPECT_FALSE(std::filesystem::exists(node / "ZEPHRON.ANS"));
      }
    }
  }
}

// What descriptor `fd` of process `pid` refers to, or nullopt when it is not open.
std::optional<struct stat> DescriptorOf(pid_t pid, int fd) {
  struct stat st {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  if (::stat(link.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

TEST(ConsoleDetached, DescriptorsClosedAtStartGetTheNullDeviceNotAFile) {
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ", which opens the program's file on the lowest free "
                    "descriptor before the program starts";
  }
  const std::string reference = ReferenceStatusScreen();
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);

  const std::vector<int> closed_sets[] = {{0}, {1}, {2}, {0, 1, 2}};
  for (const auto& closed : closed_sets) {
    std::string name = "closed: ";
    for (int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE(name);

    TempDir node;
    MakeValidNode(node.path());
    // A named pipe in place of ZEPHRON.CFG holds the program inside its first read, so
    // that its descriptors can be looked at while the file is open.
    const std::filesystem::path config = node / "ZEPHRON.CFG";
    std::filesystem::remove(config);
    ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
    struct stat fifo {};
    ASSERT_EQ(::stat(config.c_str(), &fifo), 0);
    WriteFile(node / "keys.txt", "k\r\n");

    ChildSetup setup = DetachedSetup(node.path());
    setup.in = Stream::FileAt(node / "keys.txt");
    Stream* streams[] = {&setup.in, &setup.out, &setup.err};
    for (int fd : closed) *streams[fd] = Stream::Of(Stream::Kind::Closed);

    int config_fd = -1;
    std::optional<struct stat> standard[3];
    const DetachedRun run = RunDetached(setup, [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      auto in_time = [&] { return std::chrono::steady_clock::now() < deadline && !Ended(pid); };
      // The write end opens once the program has opened the read end.
      int writer = -1;
      while (writer < 0 && in_time()) {
        writer = ::open(config.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) ::usleep(1000);
      }
      ASSERT_GE(writer, 0) << "the program never opened ZEPHRON.CFG";
      for (; config_fd < 0 && in_time(); ::usleep(1000)) {
        for (int fd = 0; fd < 64 && config_fd < 0; ++fd) {
          auto st = DescriptorOf(pid, fd);
          if (st && st->st_dev == fifo.st_dev && st->st_ino == fifo.st_ino) config_fd = fd;
        }
      }
      for (int fd = 0; fd < 3; ++fd) standard[fd] = DescriptorOf(pid, fd);
      const std::string content = ExampleNodeFile("ZEPHRON.CFG");
      // The reader is blocked in its read, so the pipe cannot break; ignore SIGPIPE anyway.
      auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
      EXPECT_EQ(::write(writer, content.data(), content.size()),
                static_cast<ssize_t>(content.size()));
      ::signal(SIGPIPE, old_pipe);
      ::close(writer);
    });

    EXPECT_EQ(DescribeStatus(run.status), "exit 0");
    EXPECT_GT(config_fd, 2) << "ZEPHRON.CFG was opened on a standard descriptor";
    for (int fd : closed) {
      ASSERT_TRUE(standard[fd].has_value()) << "descriptor " << fd << " not open";
      EXPECT_TRUE(S_ISCHR(standard[fd]->st_mode) && standard[fd]->st_rdev == null_device.st_rdev)
          << "descriptor " << fd << " is not /dev/null";
    }
    EXPECT_TRUE(node.Read("ZEPHRON.ANS") == reference) << "ZEPHRON.ANS differs";
  }
}

}  // namespace
}  // namespace zephron::testing

// The built program with no terminal at all, as a BBS that redirects its streams runs it:
// the report byte for byte on standard output, exit code 0 however standard output refuses
// the bytes, and no input or output file ever standing on a standard descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_child.h"
#include "platform/posix/posix_pty.h"
#include "support/test_support.h"

namespace zephron::testing {
namespace {

// ZEPHRON.ANS of a run of the example node with every stream in place.
std::string ReferenceStatusScreen() {
  TempDir dir;
  MakeValidNode(dir.path());
  const ChildRun run = RunDetached(DetachedSetup(dir.path()));
  EXPECT_EQ(DescribeStatus(run.status), "exit 0");
  return dir.Read("ZEPHRON.ANS");
}

TEST(ConsoleDetached, WithoutATerminalOnlyTheReportIsWritten) {
  const struct {
    const char* name;
    bool valid_node;
    std::string out;
  } cases[] = {
      {"ZEPHRON.CFG missing", false, kMissingConfigReport},
      {"normal run", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir node;
    if (c.valid_node) MakeValidNode(node.path());
    const ChildRun run = RunDetached(DetachedSetup(node.path()));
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
      const ChildRun run = RunDetached(setup);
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
    GTEST_SKIP() << *emulated
                 << ", which opens the program's file on the lowest free "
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
    const ChildRun run = RunDetached(setup, [&](pid_t pid) {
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

// Many nodes whose reports go to one pipe, as a BBS that logs every node's output in one
// place has them. Each run waits at a named pipe in place of one of its input files until
// all are started; the test then lets them all go at once, so that their reports are
// written at the same moment. Every report must arrive as a whole line.
TEST(ConsoleDetached, ReportsOfRunsSharingOnePipeStayWholeLines) {
  constexpr int kRuns = 20;
  const std::string at_config =
      "\r\nInput past end of file in module ZEPHRON  at address 1000:0030\r\n";
  const std::string at_drop =
      "\r\nInput past end of file in module ZEPHRON  at address 1000:0060\r\n";
  std::vector<std::unique_ptr<TempDir>> nodes;
  std::vector<std::filesystem::path> gates;
  for (int i = 0; i < kRuns; ++i) {
    nodes.push_back(std::make_unique<TempDir>());
    const TempDir& node = *nodes.back();
    // Half fail at the configuration, half at the drop file: two different lines.
    if (i % 2 == 1) WriteFile(node / "ZEPHRON.CFG", ExampleNodeFile("ZEPHRON.CFG"));
    gates.push_back(node / (i % 2 == 1 ? "DOOR.SYS" : "ZEPHRON.CFG"));
    ASSERT_EQ(::mkfifo(gates.back().c_str(), 0644), 0);
  }

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<DetachedChild>> runs;
  for (int i = 0; i < kRuns; ++i) {
    // No terminal, standard output the shared pipe, nothing else.
    ChildSetup setup = DetachedSetup(nodes[i]->path());
    setup.out = Stream::Shared(ends[1]);
    setup.err = Stream::Of(Stream::Kind::DevNull);
    runs.push_back(std::make_unique<DetachedChild>(setup));
    ASSERT_GT(runs.back()->pid(), 0);
  }
  ::close(ends[1]);

  // A named pipe opens for writing once its reader has it open: then that run waits.
  std::vector<int> writers;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (const auto& gate : gates) {
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) ::usleep(1000);
    }
    if (fd >= 0) writers.push_back(fd);
  }
  const bool all_waiting = writers.size() == gates.size();
  if (!all_waiting) {
    for (const auto& run : runs) ::kill(run->pid(), SIGKILL);
  }
  // All at once: each reader sees the end of its file.
  for (int fd : writers) ::close(fd);

  // The reports are far less than a pipe holds, so no run waits for this reader.
  for (const auto& run : runs) EXPECT_EQ(DescribeStatus(run->Wait().status), "exit 0");
  const std::string out = ReadAll(ends[0]);
  ::close(ends[0]);
  ASSERT_TRUE(all_waiting) << "a run never opened its named pipe";

  int config_lines = 0, drop_lines = 0;
  std::string_view rest = out;
  for (;;) {
    const bool config = rest.starts_with(at_config);
    if (!config && !rest.starts_with(at_drop)) break;
    ++(config ? config_lines : drop_lines);
    rest.remove_prefix((config ? at_config : at_drop).size());
  }
  EXPECT_EQ(Visible(rest), "") << "after " << config_lines + drop_lines << " whole lines";
  EXPECT_EQ(config_lines, kRuns / 2);
  EXPECT_EQ(drop_lines, kRuns / 2);
}

}  // namespace
}  // namespace zephron::testing

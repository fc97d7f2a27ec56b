// Every signal, as the built program meets it at a console: during the key wait (the
// terminal's settings and the display changed) and while it is blocked elsewhere after the
// screen clear (the display changed). A signal that ends the process ends it as the signal
// says, and the terminal is as it was found; a stop puts the terminal back while stopped and
// takes it again on the continue; the rest change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_pty.h"
#include "support/test_support.h"

namespace zephron::testing {
namespace {

// The clear's colours and the hidden cursor again, after a stop.
const std::string kResume = "\x1b[0;37;40m\x1b[?25l";
const std::string kAtPrompt = kTerminalClear + kMissingConfigReport + kKeyPromptLine;

enum class Outcome { Ends, Stops, Nothing };

struct SignalCase {
  int sig;
  Outcome outcome;
};

std::vector<SignalCase> AllSignals() {
  return {
      // The default ends the process.
      {SIGHUP, Outcome::Ends},
      {SIGQUIT, Outcome::Ends},
      {SIGILL, Outcome::Ends},
      {SIGTRAP, Outcome::Ends},
      {SIGABRT, Outcome::Ends},
      {SIGBUS, Outcome::Ends},
      {SIGFPE, Outcome::Ends},
      {SIGUSR1, Outcome::Ends},
      {SIGSEGV, Outcome::Ends},
      {SIGUSR2, Outcome::Ends},
      {SIGALRM, Outcome::Ends},
      {SIGTERM, Outcome::Ends},
#ifdef SIGSTKFLT
      {SIGSTKFLT, Outcome::Ends},
#endif
      {SIGXCPU, Outcome::Ends},
      {SIGVTALRM, Outcome::Ends},
      {SIGPROF, Outcome::Ends},
      {SIGPOLL, Outcome::Ends},
#ifdef SIGPWR
      {SIGPWR, Outcome::Ends},
#endif
      {SIGSYS, Outcome::Ends},
      {SIGRTMIN, Outcome::Ends},
      {SIGRTMIN + 1, Outcome::Ends},
      {SIGRTMAX, Outcome::Ends},
      // The default stops it.
      {SIGTSTP, Outcome::Stops},
      {SIGTTIN, Outcome::Stops},
      {SIGTTOU, Outcome::Stops},
      // The program ignores these: the break key, and failures rather than deaths.
      {SIGINT, Outcome::Nothing},
      {SIGPIPE, Outcome::Nothing},
      {SIGXFSZ, Outcome::Nothing},
      // The default ignores these.
      {SIGCHLD, Outcome::Nothing},
      {SIGURG, Outcome::Nothing},
      {SIGWINCH, Outcome::Nothing},
      {SIGCONT, Outcome::Nothing},
  };
}

std::string Name(int sig) { return std::to_string(sig) + " (" + ::strsignal(sig) + ")"; }

// The screen then shows exactly the bytes the program wrote (no LF to CR LF on output).
void ShowBytesAsWritten(PtyProgram& p) {
  termios t = p.Settings();
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  p.SetSettings(t);
}

// The settings of the key wait, made from those found.
termios Waiting(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool KilledBy(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

// One program on its own terminal, started as a shell with job control starts it.
struct NodeRun {
  TempDir node;
  std::unique_ptr<PtyProgram> program;
  termios before{};
};

class ConsoleSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SyscallStateUnavailable()) GTEST_SKIP() << *why;
  }

  // All cases at once, each on a terminal of its own, so that the 200 ms pauses of the key
  // waits overlap.
  std::vector<std::unique_ptr<NodeRun>> StartAll(std::size_t n, bool blocked_at_drop_file,
                                                 bool job_control = true) {
    std::vector<std::unique_ptr<NodeRun>> runs;
    for (std::size_t i = 0; i < n; ++i) {
      auto run = std::make_unique<NodeRun>();
      if (blocked_at_drop_file) {
        MakeValidNode(run->node.path());
        std::filesystem::remove(run->node / "DOOR.SYS");
        EXPECT_EQ(::mkfifo((run->node / "DOOR.SYS").c_str(), 0644), 0);
      }
      ChildSetup setup;
      setup.dir = run->node.path();
      setup.job_control = job_control;
      run->program = std::make_unique<PtyProgram>(setup);
      ShowBytesAsWritten(*run->program);
      run->before = run->program->Settings();
      run->program->Start();
      runs.push_back(std::move(run));
    }
    return runs;
  }

  // Opens the named pipe for writing once the run has opened it for reading: the run then
  // waits in its first read of the drop file. -1 when it never got there.
  static int WaitForReader(NodeRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const int fd = ::open((run.node / "DOOR.SYS").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 || std::chrono::steady_clock::now() > deadline) return fd;
      ::usleep(1000);
    }
  }

  // The example drop file through the named pipe: the run goes on to its normal end.
  static void FeedDropFile(int fd) {
    const std::string content = ExampleNodeFile("DOOR.SYS");
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  static void ExpectFound(const PtyProgram& p, const termios& before) {
    ASSERT_TRUE(p.SettingsAtExit().has_value());
    EXPECT_EQ(SettingsDiff(before, *p.SettingsAtExit()), "");
  }
};

TEST_F(ConsoleSignals, AtTheKeyWait) {
  const std::vector<SignalCase> cases = AllSignals();
  auto runs = StartAll(cases.size(), false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SignalCase& c = cases[i];
    SCOPED_TRACE(Name(c.sig));
    PtyProgram& p = *runs[i]->program;
    const termios& before = runs[i]->before;
    ASSERT_TRUE(p.WaitForScreen(kAtPrompt)) << Visible(p.Screen());
    ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
    p.Signal(c.sig);

    switch (c.outcome) {
      case Outcome::Ends: {
        const std::optional<int> status = p.WaitForExit();
        EXPECT_TRUE(KilledBy(status, c.sig)) << DescribeStatus(status);
        EXPECT_EQ(Visible(p.Screen()), Visible(kAtPrompt + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
      case Outcome::Stops: {
        // Twice: the second stop finds its handler in place again.
        std::string screen = kAtPrompt;
        for (int stop = 1; stop <= 2; ++stop) {
          SCOPED_TRACE("stop " + std::to_string(stop));
          if (stop > 1) p.Signal(c.sig);
          ASSERT_TRUE(p.WaitUntilStopped()) << DescribeStatus(p.WaitForExit());
          // Stopped, the terminal is the shell's again, as it was found.
          EXPECT_EQ(SettingsDiff(before, p.Settings()), "");
          screen += kTerminalRestore;
          EXPECT_TRUE(p.WaitForScreen(screen)) << Visible(p.Screen());
          p.Signal(SIGCONT);
          screen += kResume;
          EXPECT_TRUE(p.WaitForScreen(screen)) << Visible(p.Screen());
          ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
          EXPECT_EQ(SettingsDiff(Waiting(before), p.Settings()), "");
        }
        p.Type("k");
        EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
        EXPECT_EQ(Visible(p.Screen()), Visible(screen + "\r\n" + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
      case Outcome::Nothing: {
        ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
        EXPECT_EQ(SettingsDiff(Waiting(before), p.Settings()), "");
        p.Type("k");
        EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
        EXPECT_EQ(Visible(p.Screen()), Visible(kAtPrompt + "\r\n" + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
    }
  }
}

TEST_F(ConsoleSignals, BlockedAfterTheClear) {
  const std::vector<SignalCase> cases = AllSignals();
  auto runs = StartAll(cases.size(), true);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SignalCase& c = cases[i];
    SCOPED_TRACE(Name(c.sig));
    PtyProgram& p = *runs[i]->program;
    const termios& before = runs[i]->before;
    const int writer = WaitForReader(*runs[i]);
    ASSERT_GE(writer, 0) << "never opened DOOR.SYS: " << DescribeStatus(p.WaitForExit());
    ASSERT_TRUE(p.WaitForScreen(kTerminalClear)) << Visible(p.Screen());
    p.Signal(c.sig);

    switch (c.outcome) {
      case Outcome::Ends: {
        const std::optional<int> status = p.WaitForExit();
        ::close(writer);
        EXPECT_TRUE(KilledBy(status, c.sig)) << DescribeStatus(status);
        EXPECT_EQ(Visible(p.Screen()), Visible(kTerminalClear + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
      case Outcome::Stops: {
        ASSERT_TRUE(p.WaitUntilStopped()) << DescribeStatus(p.WaitForExit());
        EXPECT_TRUE(p.WaitForScreen(kTerminalClear + kTerminalRestore)) << Visible(p.Screen());
        p.Signal(SIGCONT);
        EXPECT_TRUE(p.WaitForScreen(kTerminalClear + kTerminalRestore + kResume))
            << Visible(p.Screen());
        FeedDropFile(writer);
        EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
        EXPECT_EQ(Visible(p.Screen()),
                  Visible(kTerminalClear + kTerminalRestore + kResume + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
      case Outcome::Nothing: {
        FeedDropFile(writer);
        EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
        EXPECT_EQ(Visible(p.Screen()), Visible(kTerminalClear + kTerminalRestore));
        ExpectFound(p, before);
        break;
      }
    }
    if (c.outcome != Outcome::Ends) {
      EXPECT_TRUE(std::filesystem::exists(runs[i]->node / "ZEPHRON.ANS"));
    }
  }
}

// Started by a parent outside its session (no job control), the program's process group is
// orphaned and the system drops stop signals sent to it. The terminal is put back and taken
// again at once, and the wait goes on.
TEST_F(ConsoleSignals, StopThatTheSystemDropsLeavesTheWaitAsItWas) {
  const int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  auto runs = StartAll(std::size(stops), false, /*job_control=*/false);
  for (std::size_t i = 0; i < std::size(stops); ++i) {
    SCOPED_TRACE(Name(stops[i]));
    PtyProgram& p = *runs[i]->program;
    const termios& before = runs[i]->before;
    ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
    p.Signal(stops[i]);
    EXPECT_TRUE(p.WaitForScreen(kAtPrompt + kTerminalRestore + kResume)) << Visible(p.Screen());
    ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
    EXPECT_EQ(SettingsDiff(Waiting(before), p.Settings()), "");
    p.Type("k");
    EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
    ExpectFound(p, before);
  }
}

}  // namespace
}  // namespace zephron::testing

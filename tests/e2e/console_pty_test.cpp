// The built program at a console: a pseudo-terminal that is its controlling terminal, as a
// sysop's screen and keyboard are. What it shows, how it waits for a key, and that the
// terminal is left as it was found however the wait ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_pty.h"
#include "support/test_support.h"

namespace zephron::testing {
namespace {

// The end of the prompt and the line end after the key, on a terminal that turns LF into
// CR LF on output as terminals do by default.
const std::string kPromptOnScreen = "Hit any key to return to system\r\r\n";

// The screen then shows exactly the bytes the program wrote (no LF to CR LF on output).
void ShowBytesAsWritten(PtyProgram& p) {
  termios t = p.Settings();
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  p.SetSettings(t);
}

class ConsolePty : public ::testing::Test {
 protected:
  TempDir node;  // empty: ZEPHRON.CFG is missing

  void SetUp() override {
    if (auto why = SyscallStateUnavailable()) GTEST_SKIP() << *why;
  }

  ChildSetup AtConsole() const {
    ChildSetup setup;
    setup.dir = node.path();
    return setup;  // all three standard streams on the terminal
  }

  // Starts the program on a fresh terminal and waits until it reads a key after its prompt.
  void StartAndWaitForKeyRead(PtyProgram& p) {
    p.Start();
    ASSERT_TRUE(p.WaitForScreen("Hit any key to return to system")) << Visible(p.Screen());
    ASSERT_TRUE(p.WaitUntilReadingKey())
        << "ended without a key: " << DescribeStatus(p.WaitForExit());
  }

  void ExpectTerminalAsFound(const PtyProgram& p, const termios& before) {
    ASSERT_TRUE(p.SettingsAtExit().has_value());
    EXPECT_EQ(SettingsDiff(before, *p.SettingsAtExit()), "");
  }
};

TEST_F(ConsolePty, FailureShowsTheReportThenThePromptAndWaitsForOneKey) {
  PtyProgram p(AtConsole());
  ShowBytesAsWritten(p);
  const termios before = p.Settings();
  StartAndWaitForKeyRead(p);

  // One empty line between report and prompt, nothing else on the screen but the clear.
  EXPECT_EQ(Visible(p.Screen()), Visible(kTerminalClear + kMissingConfigReport + kKeyPromptLine));

  // While it waits, every byte is a key: no line editing, no echo, no signals from keys,
  // no flow control, CR kept; one byte ends a read. All else as found.
  termios waiting = before;
  waiting.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  waiting.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
  waiting.c_cc[VMIN] = 1;
  waiting.c_cc[VTIME] = 0;
  EXPECT_EQ(SettingsDiff(waiting, p.Settings()), "");

  p.Type("k");
  EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
  EXPECT_EQ(Visible(p.Screen()), Visible(kTerminalClear + kMissingConfigReport + kKeyPromptLine +
                                         "\r\n" + kTerminalRestore));
  ExpectTerminalAsFound(p, before);
  EXPECT_EQ(Visible(p.InputLeftAtExit()), "");
}

TEST_F(ConsolePty, KeysTypedBeforeThePromptOrDuringItsPauseDoNotAnswerIt) {
  // The keys of the pause must go in while the program sleeps; on a machine so loaded that
  // they miss its 200 ms, the run is tried again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    PtyProgram p(AtConsole());
    const termios before = p.Settings();
    p.Type("abc\rdef");  // before the program runs: one whole line and part of the next
    p.Start();
    ASSERT_TRUE(p.WaitForScreen("Hit any key to return to system")) << Visible(p.Screen());
    ASSERT_TRUE(p.WaitUntilPausing()) << DescribeStatus(p.WaitForExit());
    p.Type("ghi\r\x03");
    if (!p.Pausing()) continue;

    ASSERT_TRUE(p.WaitUntilReadingKey())
        << "typeahead answered the prompt: " << DescribeStatus(p.WaitForExit());
    EXPECT_EQ(p.PendingInput(), 0);
    p.Type("k");
    EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
    EXPECT_TRUE(p.Screen().ends_with(kPromptOnScreen + kTerminalRestore)) << Visible(p.Screen());
    ExpectTerminalAsFound(p, before);
    return;
  }
  FAIL() << "the pause was always over before the keys were typed";
}

TEST_F(ConsolePty, AnyKeyEndsTheWaitAndLeavesNothingOfItBehind) {
  const struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"a letter", "k"},
      {"Enter", "\r"},
      {"Escape", "\x1b"},
      {"Ctrl-C, the interrupt key", "\x03"},
      {"Ctrl-\\, the quit key", "\x1c"},
      {"Ctrl-Z, the suspend key", "\x1a"},
      {"Ctrl-S, stop output", "\x13"},
      {"Ctrl-Q, start output", "\x11"},
      {"Ctrl-D, end of file in a line", "\x04"},
      {"Ctrl-V, the literal-next key", "\x16"},
      {"an arrow key", "\x1b[A"},
      {"F1", "\x1bOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram p(AtConsole());
    const termios before = p.Settings();
    StartAndWaitForKeyRead(p);
    p.Type(c.key);
    EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
    EXPECT_TRUE(p.Screen().ends_with(kPromptOnScreen + kTerminalRestore)) << Visible(p.Screen());
    ExpectTerminalAsFound(p, before);
    EXPECT_EQ(Visible(p.InputLeftAtExit()), "");
  }
}

// Over a network a key's bytes come in pieces: the rest of an arrow key a few
// milliseconds after its first byte, a paste in many packets. The key is still one key:
// nothing of it is left for whoever reads the terminal after the program.
TEST_F(ConsolePty, AKeyThatArrivesInPiecesIsStillOneKey) {
  const std::string paste(1000, 'p');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"an arrow key in two pieces", {"\x1b", "[A"}},
      {"F1 in three pieces", {"\x1b", "O", "P"}},
      {"a paste in ten pieces",
       [&] {
         std::vector<std::string> pieces;
         for (int i = 0; i < 10; ++i) pieces.push_back(paste.substr(i * 100, 100));
         return pieces;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pieces must go in while the program is still there to take them; on a machine
    // so loaded that the test itself stalls between two pieces, the run is tried again.
    bool tried = false;
    std::string left_behind;
    for (int attempt = 1; attempt <= 3 && !tried; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      PtyProgram p(AtConsole());
      const termios before = p.Settings();
      StartAndWaitForKeyRead(p);
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        if (i > 0) ::usleep(2000);
        p.Type(c.pieces[i]);
      }
      if (!p.Running()) {
        EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
        left_behind = p.InputLeftAtExit();
        continue;
      }
      tried = true;
      EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
      EXPECT_TRUE(p.Screen().ends_with(kPromptOnScreen + kTerminalRestore)) << Visible(p.Screen());
      ExpectTerminalAsFound(p, before);
      EXPECT_EQ(Visible(p.InputLeftAtExit()), "");
    }
    EXPECT_TRUE(tried) << "the program was always gone before the last piece, leaving "
                       << Visible(left_behind);
  }
}

// The discard after the key lasts until the input is quiet, but not for ever: bytes that keep
// coming do not hold the run.
TEST_F(ConsolePty, InputThatNeverGoesQuietStillEndsTheWait) {
  PtyProgram p(AtConsole());
  StartAndWaitForKeyRead(p);
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {  // a byte every 10 ms, ten seconds long
    p.Type("x");
    ::usleep(10'000);
    ended = !p.Running();
  }
  EXPECT_TRUE(ended) << "the wait still held after ten seconds of input that never went quiet";
  EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
}

TEST_F(ConsolePty, InterruptSignalWhileWaitingIsIgnored) {
  PtyProgram p(AtConsole());
  const termios before = p.Settings();
  StartAndWaitForKeyRead(p);
  p.Signal(SIGINT);
  ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
  p.Type("k");
  EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
  EXPECT_TRUE(p.Screen().ends_with(kPromptOnScreen + kTerminalRestore)) << Visible(p.Screen());
  ExpectTerminalAsFound(p, before);
}

TEST_F(ConsolePty, HangupOrTerminationWhileWaitingLeavesTheTerminalAsFound) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    PtyProgram p(AtConsole());
    ShowBytesAsWritten(p);
    const termios before = p.Settings();
    StartAndWaitForKeyRead(p);
    p.Signal(sig);
    const std::optional<int> status = p.WaitForExit();
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
        << DescribeStatus(status);
    // The cursor is visible again even on this way out.
    EXPECT_EQ(Visible(p.Screen()),
              Visible(kTerminalClear + kMissingConfigReport + kKeyPromptLine + kTerminalRestore));
    ExpectTerminalAsFound(p, before);
  }
}

TEST_F(ConsolePty, SignalsIgnoredAtStartStayIgnoredWhileWaiting) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    ChildSetup setup = AtConsole();
    setup.ignored_signals = {sig};
    PtyProgram p(setup);
    const termios before = p.Settings();
    StartAndWaitForKeyRead(p);
    p.Signal(sig);
    ASSERT_TRUE(p.WaitUntilReadingKey()) << DescribeStatus(p.WaitForExit());
    p.Type("k");
    EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
    ExpectTerminalAsFound(p, before);
  }
}

TEST_F(ConsolePty, HangupOfTheTerminalEndsTheWait) {
  const struct {
    const char* name;
    bool hangup_ignored;
  } cases[] = {{"hangup signal as it comes", false}, {"hangup signal ignored", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSetup setup = AtConsole();
    if (c.hangup_ignored) setup.ignored_signals = {SIGHUP};
    PtyProgram p(setup);
    StartAndWaitForKeyRead(p);
    p.Hangup();
    const std::optional<int> status = p.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still waiting on a terminal that hung up";
    // Ignored, the hangup is the end of input, and the run ends as after a key.
    if (c.hangup_ignored) {
      EXPECT_EQ(DescribeStatus(status), "exit 0");
    }
  }
}

TEST_F(ConsolePty, NonBlockingStandardInputStillWaitsForAKey) {
  ChildSetup setup = AtConsole();
  setup.nonblocking_stdin = true;
  PtyProgram p(setup);
  const termios before = p.Settings();
  StartAndWaitForKeyRead(p);
  p.Type("k");
  EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
  ExpectTerminalAsFound(p, before);
}

// Nobody answers the prompt (a caller who hung up where the BBS lost track of him): the wait
// ends by itself, as after a key. A minute is too long for a test: this is the program built
// for the tests with a wait of a few seconds, the same code but for that number.
TEST_F(ConsolePty, TheWaitEndsByItselfWithoutAKey) {
  ChildSetup setup = AtConsole();
  setup.program = ZEPHRON_SHORT_KEY_WAIT_BINARY;
  PtyProgram p(setup);
  ShowBytesAsWritten(p);
  const termios before = p.Settings();
  StartAndWaitForKeyRead(p);
  ::usleep(ZEPHRON_SHORT_KEY_WAIT_MS * 1000 / 4);
  EXPECT_TRUE(p.Running()) << "ended long before its wait was over";
  EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
  EXPECT_EQ(Visible(p.Screen()), Visible(kTerminalClear + kMissingConfigReport + kKeyPromptLine +
                                         "\r\n" + kTerminalRestore));
  ExpectTerminalAsFound(p, before);
}

// These runs end by themselves: nothing watches what the program is blocked in, so they
// also run under an emulator.
class ConsolePtyUnwatched : public ConsolePty {
 protected:
  void SetUp() override {}
};

TEST_F(ConsolePtyUnwatched, RedirectedStreamsMeanNoPromptAndNoWait) {
  WriteFile(node / "keys.txt", "k\r\n");
  const struct {
    const char* name;
    bool valid_node;
    Stream in, out;
    std::string screen;
    std::string captured;  // what standard output received when it is captured
  } cases[] = {
      // clang-format off
      {"standard output to a file", false, {}, Stream::Of(Stream::Kind::Capture),
       kTerminalClear + kTerminalRestore, kMissingConfigReport},
      {"standard output to /dev/null", false, {}, Stream::Of(Stream::Kind::DevNull),
       kTerminalClear + kTerminalRestore, ""},
      {"standard input from /dev/null", false, Stream::Of(Stream::Kind::DevNull), {},
       kTerminalClear + kMissingConfigReport + kTerminalRestore, ""},
      {"standard input from a file", false, Stream::FileAt(node / "keys.txt"), {},
       kTerminalClear + kMissingConfigReport + kTerminalRestore, ""},
      {"normal run at the console", true, {}, {}, kTerminalClear + kTerminalRestore, ""},
      {"normal run, standard output to a file", true, {}, Stream::Of(Stream::Kind::Capture),
       kTerminalClear + kTerminalRestore, ""},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.valid_node) MakeValidNode(dir.path());
    ChildSetup setup;
    setup.dir = c.valid_node ? dir.path() : node.path();
    setup.in = c.in;
    setup.out = c.out;
    PtyProgram p(setup);
    ShowBytesAsWritten(p);
    const termios before = p.Settings();
    p.Start();
    // No key is typed: it must end by itself.
    EXPECT_EQ(DescribeStatus(p.WaitForExit()), "exit 0");
    EXPECT_EQ(Visible(p.Screen()), Visible(c.screen));
    if (c.out.kind == Stream::Kind::Capture) {
      EXPECT_EQ(Visible(p.Captured(1)), Visible(c.captured));
    }
    EXPECT_EQ(std::filesystem::exists(setup.dir / "ZEPHRON.ANS"), c.valid_node);
    ExpectTerminalAsFound(p, before);
  }
}

}  // namespace
}  // namespace zephron::testing

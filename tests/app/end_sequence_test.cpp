/*
 * Checks the texts of the failure report and how a run ends, on a fake console that records each
 * act and write. A run ends through RaiseError, EndRun or the new-handler; the end actions then
 * run, the console is put back, and ThrowExited takes the place of the process exit, so that
 * ExitCodeOf can hand the exit code to the test. RaiseError is given no EndSequence, so one must
 * be alive when it is called. The exit code is 0 after a failure too, which is why the tests tell
 * the ends apart by EndReason, output and acts.
 */
#include "app/end_sequence.h"

#include <gtest/gtest.h>

#include <new>

#include "support/failure_hooks.h"
#include "support/fake_console.h"

namespace zephron {
namespace {

using testing::ExitCodeOf;
using testing::FakeConsole;
using testing::ThrowExited;

TEST(FailureReport, IsOneLineBetweenLineEnds) {
  // Both halves of the address show as four upper-case hex digits, padded with zeros: 0x0020 gives
  // 0020. The two blanks after ZEPHRON belong to the expected bytes.
  EXPECT_EQ(FailureReport(ErrorCode::FileNotFound, {0x1000, 0x0020}).View(),
            "\r\nFile not found in module ZEPHRON  at address 1000:0020\r\n");
  EXPECT_EQ(FailureReport(ErrorCode::PathFileAccessError, {0xBEEF, 0x00A0}).View(),
            "\r\nPath/File access error in module ZEPHRON  at address BEEF:00A0\r\n");
}

TEST(FailureReport, NumbersWithoutARowAreUnprintable) {
  // 0 and 1 lie below the first row, 6 in the gap between 5 and 7, 100 and 254 between 76 and 255.
  for (int n : {0, 1, 6, 100, 254}) {
    EXPECT_EQ(ErrorText(static_cast<ErrorCode>(n)), "Unprintable error") << n;
  }
  EXPECT_EQ(ErrorText(ErrorCode::Unprintable), "Unprintable error");
}

TEST(ErrorTable, HoldsEveryNumberWithItsText) {
  const std::pair<int, std::string_view> expected[] = {
      {5, "Illegal function call"},    {7, "Out of memory"},           {14, "Out of string space"},
      {24, "Device timeout"},          {25, "Device fault"},           {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},       {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"},  {64, "Bad file name"},          {67, "Too many files"},
      {68, "Device unavailable"},      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},        {75, "Path/File access error"}, {76, "Path not found"},
      {255, "Unprintable error"},
  };
  // The loop below cannot see a row too many, nor a missing row 255, whose text is also the
  // fallback; the count catches both.
  ASSERT_EQ(ErrorTable.size(), std::size(expected));
  for (const auto& [number, text] : expected) {
    EXPECT_EQ(ErrorText(static_cast<ErrorCode>(number)), text) << number;
  }
}

// The members build on each other in this order: services refers to console, and end to services.
// 0x00B0 is the address offset reported for a failure inside an end action.
struct EndFixture : ::testing::Test {
  FakeConsole console;
  ConsoleServices services{console};
  EndSequence end{services, ThrowExited, 0x00B0};
  void SetUp() override { services.ConsoleStart(); }
};

TEST_F(EndFixture, FailureAtTheConsoleReportsThenClosesThenPromptsOnce) {
  std::vector<std::string> order;
  end.AddEndAction([&] { order.push_back("first"); });
  // Writing into the console's own list of acts shows where the actions fall between the report
  // and the prompt.
  end.AddEndAction([&] {
    order.push_back("second");
    console.acts.push_back("action");
  });
  // The step set last becomes the offset in the report: 0x0050 shows as 1000:0050.
  end.SetStep(0x0050);
  EXPECT_EQ(ExitCodeOf([&] {
              services.ClearScreen();
              RaiseError(ErrorCode::FileNotFound);
            }),
            0);
  EXPECT_EQ(end.EndReason(), ErrorCode::FileNotFound);
  EXPECT_EQ(console.output,
            "\r\nFile not found in module ZEPHRON  at address 1000:0050\r\n"
            "\r\nHit any key to return to system\r\n");
  // One write per line, so that lines from runs that share one output never mix.
  EXPECT_EQ(console.writes, (std::vector<std::string>{
                                "\r\nFile not found in module ZEPHRON  at address 1000:0050\r\n",
                                "\r\nHit any key to return to system", "\r\n"}));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  // Report, end actions, prompt, the key, the line end, then the console put back.
  EXPECT_EQ(console.acts,
            (std::vector<std::string>{"ignore-break", "clear", "out", "action", "out", "wait-key",
                                      "out", "restore-display", "restore-break"}));
}

TEST_F(EndFixture, NormalEndShowsNothingAndWaitsForNothing) {
  bool closed = false;
  end.AddEndAction([&] { closed = true; });
  EXPECT_EQ(ExitCodeOf([&] {
              services.ClearScreen();
              end.EndRun();
            }),
            0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(end.EndReason(), ErrorCode::None);
  EXPECT_EQ(console.output, "");
  EXPECT_EQ(console.acts, (std::vector<std::string>{"ignore-break", "clear", "restore-display",
                                                    "restore-break"}));
}

TEST_F(EndFixture, FailureInAnEndActionIsReportedAndTheActionsStartAgain) {
  // With two files, the first run of the action lowers the count to 1 and fails, the second lowers
  // it to 0 and fails, and the third passes. That makes one report for the device fault and two
  // for the full disk.
  int files_open = 2;
  // Each run of the close-all gives up one file and fails while it is open.
  end.AddEndAction([&] {
    while (files_open > 0) {
      // Lowered before the error is raised, so the next run gets further; otherwise each run would
      // fail at the same file.
      --files_open;
      RaiseError(ErrorCode::DiskFull);
    }
  });
  int after = 0;
  end.AddEndAction([&] { ++after; });
  end.SetStep(0);
  EXPECT_EQ(ExitCodeOf([] { RaiseError(ErrorCode::DeviceFault); }), 0);
  EXPECT_EQ(console.output,
            "\r\nDevice fault in module ZEPHRON  at address 1000:0000\r\n"
            "\r\nDisk full in module ZEPHRON  at address 1000:00B0\r\n"
            "\r\nDisk full in module ZEPHRON  at address 1000:00B0\r\n"
            "\r\nHit any key to return to system\r\n");
  // Three reports, the prompt, and the line end after the key.
  EXPECT_EQ(console.writes.size(), 5u) << "a report or the prompt in more than one write";
  // The second action is reached only in the run where the first one passes.
  EXPECT_EQ(after, 1);
  EXPECT_EQ(end.EndReason(), ErrorCode::DiskFull);
}

TEST(EndSequenceConsole, NoPromptUnlessBothStreamsAreTheConsole) {
  struct Case {
    bool in, out, prompt;
  } cases[] = {
      {true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const Case& c : cases) {
    FakeConsole console;
    console.stdin_is_console = c.in;
    console.stdout_is_console = c.out;
    ConsoleServices services(console);
    services.ConsoleStart();
    EndSequence end(services, ThrowExited, 0);
    EXPECT_EQ(ExitCodeOf([] { RaiseError(ErrorCode::InputPastEndOfFile); }), 0);
    const bool waited =
        std::find(console.acts.begin(), console.acts.end(), "wait-key") != console.acts.end();
    EXPECT_EQ(waited, c.prompt) << c.in << c.out;
    EXPECT_EQ(console.output.find("Hit any key") != std::string::npos, c.prompt);
  }
}

// What the allocator does when it finds no memory: it calls the failure hook.
void RunOutOfMemory() { std::get_new_handler()(); }

TEST(EndSequenceConsole, MemoryRunningOutEndsCleanlyWithItsNumber) {
  for (const bool item_text_grows : {false, true}) {
    FakeConsole console;
    console.stdin_is_console = false;
    ConsoleServices services(console);
    services.ConsoleStart();
    EndSequence end(services, ThrowExited, 0);
    ASSERT_NE(std::get_new_handler(), nullptr);
    EXPECT_EQ(ExitCodeOf([&] {
                // Without the scope the hook reports OutOfMemory. With it open, the same call
                // reports OutOfStringSpace.
                if (!item_text_grows) RunOutOfMemory();
                const OutOfStringSpaceScope growing;
                RunOutOfMemory();
              }),
              0);
    EXPECT_EQ(end.EndReason(),
              item_text_grows ? ErrorCode::OutOfStringSpace : ErrorCode::OutOfMemory);
    EXPECT_EQ(console.acts.back(), "restore-break");
  }
  // The new-handler is process-wide, so one left set would reach into later tests.
  EXPECT_EQ(std::get_new_handler(), nullptr) << "the end left its hook behind";
}

TEST(EndSequenceConsole, NoDisplayMeansNothingToRestore) {
  FakeConsole console;
  console.has_display = false;
  ConsoleServices services(console);
  services.ConsoleStart();
  EndSequence end(services, ThrowExited, 0);
  EXPECT_EQ(ExitCodeOf([&] {
              services.ClearScreen();
              end.EndRun();
            }),
            0);
  // ClearScreen is still passed on, and break handling is still put back; only restore-display
  // drops out.
  EXPECT_EQ(console.acts, (std::vector<std::string>{"ignore-break", "clear", "restore-break"}));
}

// The room is for a few actions only: one more is reported, and those added are still done.
TEST_F(EndFixture, AnEndActionBeyondTheRoomIsAFaultAndTheOthersStillRun) {
  int done = 0;
  for (std::size_t i = 0; i < EndSequence::kMaxEndActions; ++i) end.AddEndAction([&] { ++done; });
  // The fault is raised inside AddEndAction itself. The refused action would add 100, so the exact
  // count below shows that it never ran and that the others ran once each.
  EXPECT_EQ(ExitCodeOf([&] { end.AddEndAction([&] { done += 100; }); }), 0);
  EXPECT_EQ(end.EndReason(), ErrorCode::Unprintable);
  EXPECT_EQ(done, static_cast<int>(EndSequence::kMaxEndActions));
}

}  // namespace
}  // namespace zephron

// The key wait's policy, on the fake's primitives and its clock.
#include "console/console_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_console.h"

namespace zephron {
namespace {

using testing::FakeConsole;
using Log = std::vector<std::string>;

TEST(KeyWait, PausesDropsTypeaheadReadsOneKeyThenWaitsForQuiet) {
  FakeConsole console;
  ConsoleServices(console).WaitKey();
  EXPECT_EQ(console.key_wait,
            (Log{"begin", "sleep 200", "discard", "read 60000", "discard", "arrives? 50", "end"}));
}

TEST(KeyWait, WithoutAConsoleReadsOneByteAndChangesNothing) {
  FakeConsole console;
  console.stdin_is_console = false;
  ConsoleServices(console).WaitKey();
  EXPECT_EQ(console.key_wait, (Log{"begin: no console", "sleep 200", "read 60000"}));
}

// Pieces of the key keep the discard going; quiet for 50 ms ends it.
TEST(KeyWait, WhatFollowsTheKeyIsDroppedUntilQuiet) {
  FakeConsole console;
  console.arrivals_after_key = 2;
  ConsoleServices(console).WaitKey();
  EXPECT_EQ(console.key_wait,
            (Log{"begin", "sleep 200", "discard", "read 60000", "discard", "arrives? 50", "discard",
                 "arrives? 50", "discard", "arrives? 50", "end"}));
}

// Input that never goes quiet: the discard ends after a second, whatever the clock reads
// (it may wrap round meanwhile), and never waits past that second.
TEST(KeyWait, EndlessInputIsDroppedForOneSecondAtMost) {
  for (const std::uint32_t start : {0u, 0xFFFFFF00u}) {
    FakeConsole console;
    console.now_ms = start;
    console.arrivals_after_key = 1'000'000;
    console.arrives_after_ms = 30;
    ConsoleServices(console).WaitKey();
    ASSERT_GE(console.key_wait.size(), 2u);
    EXPECT_EQ(console.key_wait.back(), "end") << start;
    // 200 ms of pause, then 33 arrivals 30 ms apart fill 990 ms; the last wait is for the
    // 10 ms that are left, and nothing arrives in so short a wait.
    EXPECT_EQ(console.key_wait[console.key_wait.size() - 2], "arrives? 10") << start;
    EXPECT_EQ(static_cast<std::uint32_t>(console.now_ms - start), 200u + 1000u) << start;
  }
}

// Nobody answers: the key is waited for a minute at most, however often the system's wait is
// cut short and wherever the clock stands (it may wrap round meanwhile); a key within the
// minute answers.
TEST(KeyWait, TheKeyIsWaitedForAMinuteAtMost) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> key_after_ms;
    std::uint32_t cut_ms;
    Log reads;
    std::uint32_t waited_ms;  // from the first read to its end
  } const cases[] = {
      {"no key", std::nullopt, 0, {"read 60000"}, 60'000},
      {"no key, each wait cut short",
       std::nullopt,
       25'000,
       {"read 60000", "read 35000", "read 10000"},
       60'000},
      {"a key just within the minute, the waits cut short",
       59'999,
       25'000,
       {"read 60000", "read 35000", "read 10000"},
       59'999},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t start : {0u, 0xFFFF0000u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", clock at " << start);
      FakeConsole console;
      console.now_ms = start;
      console.key_after_ms = c.key_after_ms;
      console.read_key_cut_ms = c.cut_ms;
      ConsoleServices(console).WaitKey();
      Log reads;
      for (const std::string& step : console.key_wait) {
        if (step.rfind("read", 0) == 0) reads.push_back(step);
      }
      EXPECT_EQ(reads, c.reads);
      // The pause before, and after the wait the 50 ms of quiet that end the discard.
      EXPECT_EQ(static_cast<std::uint32_t>(console.now_ms - start), 200 + c.waited_ms + 50);
      EXPECT_EQ(console.key_wait.back(), "end");
    }
  }
}

// Only a test program gives the services a shorter wait.
TEST(KeyWait, AShorterLongestWaitBoundsIt) {
  FakeConsole console;
  console.key_after_ms = std::nullopt;
  ConsoleServices(console, 3000).WaitKey();
  EXPECT_EQ(console.key_wait,
            (Log{"begin", "sleep 200", "discard", "read 3000", "discard", "arrives? 50", "end"}));
  EXPECT_EQ(console.now_ms, 200u + 3000u + 50u);
}

}  // namespace
}  // namespace zephron

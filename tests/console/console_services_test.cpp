// The key wait's policy, on the fake's primitives and its clock.
#include "console/console_services.h"

#include <gtest/gtest.h>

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
            (Log{"begin", "sleep 200", "discard", "read", "discard", "arrives? 50", "end"}));
}

TEST(KeyWait, WithoutAConsoleReadsOneByteAndChangesNothing) {
  FakeConsole console;
  console.stdin_is_console = false;
  ConsoleServices(console).WaitKey();
  EXPECT_EQ(console.key_wait, (Log{"begin: no console", "sleep 200", "read"}));
}

// Pieces of the key keep the discard going; quiet for 50 ms ends it.
TEST(KeyWait, WhatFollowsTheKeyIsDroppedUntilQuiet) {
  FakeConsole console;
  console.arrivals_after_key = 2;
  ConsoleServices(console).WaitKey();
  EXPECT_EQ(console.key_wait,
            (Log{"begin", "sleep 200", "discard", "read", "discard", "arrives? 50", "discard",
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

}  // namespace
}  // namespace zephron

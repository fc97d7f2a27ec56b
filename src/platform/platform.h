// What main needs from the system the program is built for.
#pragma once

#include <cstdint>

#include "console/console_services.h"

namespace zephron {

// Readies the process for the run, then runs it with this system's console and file system.
// The run's end ends the process, with exit code 0. The key wait after a failure lasts
// `longest_key_wait` ms at most: the program passes none, a test program a shorter one.
[[noreturn]] void RunOnThisSystem(std::uint32_t longest_key_wait = kLongestKeyWait);

}  // namespace zephron

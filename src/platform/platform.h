// What main needs from the system the program is built for.
#pragma once

namespace zephron {

// Readies the process for the run, then runs it with this system's console and file system.
// The run's end ends the process, with exit code 0.
[[noreturn]] void RunOnThisSystem();

}  // namespace zephron

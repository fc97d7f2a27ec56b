// How a test program sees a failure and the end of a run: RaiseError and the run's exit
// throw, the test catches. The layers are built with exceptions, so a throw crosses them
// with their destructors run; src/ itself throws nothing.
#pragma once

#include "error/error.h"

namespace zephron::testing {

// What RaiseError throws in a test program when no run's end is in force.
struct Raised {
  ErrorCode code;
};
// What the exit of a run under test throws: the run is over.
struct Exited {
  int code;
};

[[noreturn]] inline void ThrowRaised(void*, ErrorCode code) { throw Raised{code}; }
[[noreturn]] inline void ThrowExited(int code) { throw Exited{code}; }

// Has RaiseError throw Raised from here on. A test program calls it once, at its start
// (tests/support/test_main.cpp, the benchmarks' main, the fuzz target's initialiser).
inline void ThrowFailures() { SetFailureHandler({ThrowRaised, nullptr}); }

// The exit code a statement that ends the run (an end of the run with ThrowExited as its
// exit) ended it with, or -1 when it returned.
template <typename F>
int ExitCodeOf(F&& statement) {
  try {
    statement();
  } catch (const Exited& exited) {
    return exited.code;
  }
  return -1;
}

}  // namespace zephron::testing

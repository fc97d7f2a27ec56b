// The test program's start: every test sees RaiseError throw (support/failure_hooks.h).
#include <gtest/gtest.h>

#include "support/failure_hooks.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zephron::testing::ThrowFailures();
  return RUN_ALL_TESTS();
}

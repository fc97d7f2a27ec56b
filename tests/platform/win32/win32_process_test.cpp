// The Windows process layer keeps what the BBS set up for its doors.
#include "platform/win32/win32_process.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace zephron {
namespace {

TEST(Win32Process, ErrorModesAreAddedToTheInheritedOnes) {
  const UINT found = ::GetErrorMode();
  for (UINT inherited : {0u, static_cast<UINT>(SEM_NOGPFAULTERRORBOX)}) {
    SCOPED_TRACE(inherited);
    ::SetErrorMode(inherited);
    KeepErrorDialogsAway();
    EXPECT_EQ(::GetErrorMode(), inherited | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }
  ::SetErrorMode(found);
}

}  // namespace
}  // namespace zephron

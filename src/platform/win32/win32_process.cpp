/*
 * Sets the process up for Windows, then lends one console and one file system to the run.
 */
#include <windows.h>

#include "app/program_run.h"
#include "platform/platform.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_process.h"

namespace zephron {

namespace {

// ExitProcess unwinds no stack, so the destructors of console and fs do not run on this way out.
void EndProcess(int exit_code) { ::ExitProcess(static_cast<UINT>(exit_code)); }

}  // namespace

void KeepErrorDialogsAway() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void RunOnThisSystem(std::uint32_t longest_key_wait) {
  KeepErrorDialogsAway();
  Win32Console console;
  Win32FileSystem fs;
  RunZephron(console, fs, EndProcess, kFailureSegment, longest_key_wait);
}

}  // namespace zephron

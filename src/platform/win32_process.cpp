#include <windows.h>

#include "app/program_run.h"
#include "platform/platform.h"
#include "platform/win32_console.h"
#include "platform/win32_file_system.h"

namespace zephron {

namespace {

void EndProcess(int exit_code) { ::ExitProcess(static_cast<UINT>(exit_code)); }

}  // namespace

void RunOnThisSystem() {
  // A drive that is not ready or a damaged medium must come back to the file layer as an
  // error code, not stop an unattended board at a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  Win32Console console;
  Win32FileSystem fs;
  RunZephron(console, fs, EndProcess);
}

}  // namespace zephron

// The process on MS-DOS: the version check before anything else, then the run with the DOS
// console and file system; the run's end ends the process through DOS.
#include <string_view>

#include "app/program_run.h"
#include "error/error.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_file_system.h"
#include "platform/dos/dos_runtime.h"
#include "platform/platform.h"

namespace zephron {

namespace {

constexpr std::string_view kTooOld = "\r\nRequires DOS 2.10 or later";

// DOS frees the program's memory and closes its handles; the console was put back by the end.
void EndProcess(int) { dos::Exit(); }

}  // namespace

void RunOnThisSystem(std::uint32_t longest_key_wait) {
  const std::uint16_t version = dos::Version();
  dos::dos_major_version = static_cast<std::uint8_t>(version >> 8);
  // DOS 1 has neither handles nor function 4Ch: the program ends with nothing said.
  if (version < 0x0200) dos::dos_end_at_once();
  if (version < 0x020A) {
    (void)dos::Dos(0x4000, 1, static_cast<std::uint16_t>(kTooOld.size()),
                   dos::Near(kTooOld.data()));
    dos::Exit();
  }
  DosConsole console;
  DosFileSystem fs;
  RunZephron(console, fs, EndProcess, dos::CodeSegment(), longest_key_wait);
}

namespace dos {
void EndOutOfMemory() { RaiseError(OutOfMemoryCode()); }
void EndAfterLibraryError() { RaiseError(ErrorCode::Unprintable); }
}  // namespace dos

}  // namespace zephron

// The program's one straight pass: clear, read ZEPHRON.CFG and DOOR.SYS, write ZEPHRON.ANS.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/end_sequence.h"
#include "console/console.h"
#include "console/console_services.h"
#include "files/file_system.h"
#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"

namespace zephron {

// The failure address offset of each step, so that a report names the step that failed.
enum class RunStep : std::uint16_t {
  Start = 0x0000,
  ClearScreen = 0x0010,
  OpenConfig = 0x0020,
  ReadConfig = 0x0030,
  CloseConfig = 0x0040,
  OpenDropFile = 0x0050,
  ReadDropFile = 0x0060,
  CloseDropFile = 0x0070,
  OpenStatusScreen = 0x0080,
  WriteStatusScreen = 0x0090,
  CloseStatusScreen = 0x00A0,
  End = 0x00B0,
};

inline constexpr int kConfigFile = 1;
inline constexpr int kDropFile = 2;
inline constexpr int kStatusFile = 3;
inline constexpr int kConfigItems = 7;
inline constexpr int kDropItems = 16;

// Item slots, numbered from 1 as the files count their items. A drop-file slot whose item lay
// wholly or partly on line 14, the caller's password, holds one asterisk for each of its bytes,
// and so does slot 15, which "Password: " shows. Before the screen is written, the bytes a
// terminal acts on in the other drop-file slots it shows (10, 11, 16) are '?'.
struct RunSlots {
  std::array<std::string, kConfigItems + 1> CfgItem;
  std::array<std::string, kDropItems + 1> DropItem;
};

// Steps 1 to 10, each announced to `end` before it starts. Returns when they are done, for
// the normal end, which is step 11; a failure goes to `end` instead.
void ProgramRun(EndSequence& end, ConsoleServices& console, FileTable& files, RunSlots& slots);

// The whole process once the platform is set up: console start, the close-all end action,
// the run and its end, which ends the process with exit code 0 through `exit`. A failure
// address starts with `code_segment`; the key wait lasts `longest_key_wait` ms at most.
[[noreturn]] void RunZephron(Console& console, FileSystem& fs, ExitFunction exit,
                             std::uint16_t code_segment = kFailureSegment,
                             std::uint32_t longest_key_wait = kLongestKeyWait);

}  // namespace zephron

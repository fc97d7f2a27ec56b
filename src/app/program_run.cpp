#include "app/program_run.h"

#include <algorithm>

#include "app/status_screen.h"

namespace zephron {

namespace {

// The drop file's line that holds the caller's password.
constexpr std::size_t kPasswordLine = 14;
// The drop-file slot shown after "Password: ", masked whatever line it came from.
constexpr std::size_t kPasswordSlot = 15;

// `taken` sees each item as it is taken, with its slot number and its lines counted up to
// `lines` (0: none).
template <std::size_t N, typename Taken>
void ReadItems(ItemReader& reader, int number, std::array<std::string, N>& slots, std::size_t lines,
               Taken taken) {
  reader.BeginRead(number);
  if (lines != 0) reader.CountLinesUpTo(lines);
  for (std::size_t i = 1; i < N; ++i) {
    reader.ReadStringItem(slots[i]);
    taken(i, slots[i]);
  }
  reader.EndRead();
}

// A caller's item is shown as text: a byte a terminal would act on (a C0 control, DEL) shows
// as '?', as `ls` shows one in a file name, so his record cannot move the cursor, clear the
// screen or reassign the sysop's keys, and a line end inside quotation marks adds no line.
void ShowAsText(std::string& item) {
  for (char& byte : item) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) byte = '?';
  }
}

}  // namespace

void ProgramRun(EndSequence& end, ConsoleServices& console, FileTable& files, RunSlots& slots) {
  auto Step = [&end](RunStep step) { end.SetStep(static_cast<std::uint16_t>(step)); };
  Step(RunStep::ClearScreen);
  console.ClearScreen();

  // One reader for both files: the string space holds the items of both at once.
  ItemReader reader(files);

  Step(RunStep::OpenConfig);
  files.OpenFile("ZEPHRON.CFG", kConfigFile, kDefaultRecordLength, FileMode::Input);
  Step(RunStep::ReadConfig);
  // The sysop's own items stay as he wrote them: colour codes in a board name are his.
  ReadItems(reader, kConfigFile, slots.CfgItem, 0, [](std::size_t, std::string&) {});
  Step(RunStep::CloseConfig);
  files.CloseFiles({kConfigFile});

  Step(RunStep::OpenDropFile);
  files.OpenFile("DOOR.SYS", kDropFile, kDefaultRecordLength, FileMode::Input);
  Step(RunStep::ReadDropFile);
  // Items are counted across commas, so a comma or quotation mark in a line before the
  // password, or in the password itself, moves it into other items than the one shown as
  // masked. Every item that holds any of its line, by either count of the lines, is masked
  // as soon as it is taken, so that whichever label shows it, it shows as asterisks; so is
  // the one "Password: " shows. Nothing is masked anywhere else.
  ReadItems(reader, kDropFile, slots.DropItem, kPasswordLine,
            [&reader](std::size_t slot, std::string& item) {
              if (slot == kPasswordSlot || reader.LastItemLines().Hold(kPasswordLine) ||
                  reader.LastItemLinesOfFirstKind().Hold(kPasswordLine)) {
                std::fill(item.begin(), item.end(), '*');
              }
            });
  Step(RunStep::CloseDropFile);
  files.CloseFiles({kDropFile});

  Step(RunStep::OpenStatusScreen);
  files.OpenFile("ZEPHRON.ANS", kStatusFile, kDefaultRecordLength, FileMode::Output);
  Step(RunStep::WriteStatusScreen);
  // The caller's items that the screen shows besides the password, which is asterisks.
  for (std::string* item : {&slots.DropItem[10], &slots.DropItem[11], &slots.DropItem[16]}) {
    ShowAsText(*item);
  }
  LineWriter writer(files);
  WriteStatusScreen(
      writer, kStatusFile,
      StatusValues{slots.CfgItem[3], slots.CfgItem[5], slots.DropItem[10], slots.CfgItem[7],
                   slots.DropItem[11], slots.DropItem[15], slots.DropItem[16]});
  Step(RunStep::CloseStatusScreen);
  files.CloseFiles({kStatusFile});
}

void RunZephron(Console& console, FileSystem& fs, ExitFunction exit, std::uint16_t code_segment,
                std::uint32_t longest_key_wait) {
  ConsoleServices services(console, longest_key_wait);
  FileTable files(fs);
  RunSlots slots;
  EndSequence end(services, exit, static_cast<std::uint16_t>(RunStep::End));
  end.SetSegment(code_segment);
  end.SetStep(static_cast<std::uint16_t>(RunStep::Start));
  services.ConsoleStart();
  end.AddEndAction([&files] { files.CloseFiles(); });
  ProgramRun(end, services, files, slots);
  end.EndRun();
}

}  // namespace zephron

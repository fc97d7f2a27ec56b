#include "app/program_run.h"

#include "app/status_screen.h"
#include "console/end_sequence.h"

namespace zephron {

namespace {

void Step(RunStep step) { SetFailureStep(static_cast<std::uint16_t>(step)); }

template <std::size_t N>
void ReadItems(ItemReader& reader, int number, std::array<std::string, N>& slots) {
  reader.BeginRead(number);
  for (std::size_t i = 1; i < N; ++i) reader.ReadStringItem(slots[i]);
  reader.EndRead();
}

}  // namespace

void ProgramRun(ConsoleServices& console, FileTable& files, RunSlots& slots) {
  Step(RunStep::ClearScreen);
  console.ClearScreen();

  // One reader for both files: the string space holds the items of both at once.
  ItemReader reader(files);

  Step(RunStep::OpenConfig);
  files.OpenFile("ZEPHRON.CFG", kConfigFile, kDefaultRecordLength, FileMode::Input);
  Step(RunStep::ReadConfig);
  ReadItems(reader, kConfigFile, slots.CfgItem);
  Step(RunStep::CloseConfig);
  files.CloseFiles({kConfigFile});

  Step(RunStep::OpenDropFile);
  files.OpenFile("DOOR.SYS", kDropFile, kDefaultRecordLength, FileMode::Input);
  Step(RunStep::ReadDropFile);
  ReadItems(reader, kDropFile, slots.DropItem);
  Step(RunStep::CloseDropFile);
  files.CloseFiles({kDropFile});

  Step(RunStep::OpenStatusScreen);
  files.OpenFile("ZEPHRON.ANS", kStatusFile, kDefaultRecordLength, FileMode::Output);
  Step(RunStep::WriteStatusScreen);
  LineWriter writer(files);
  WriteStatusScreen(writer, kStatusFile,
                    StatusValues{slots.CfgItem[3], slots.CfgItem[5], slots.DropItem[10],
                                 slots.CfgItem[7], slots.DropItem[11], slots.DropItem[15],
                                 slots.DropItem[16]});
  Step(RunStep::CloseStatusScreen);
  files.CloseFiles({kStatusFile});

  // EndRun would get to the end sequence by a throw. A static program's first throw has
  // the unwinder sort the frame tables of the whole binary, which takes longer than all of
  // the rest of the run, so the normal end returns to it instead.
  Step(RunStep::End);
}

int RunZephron(Console& console, FileSystem& fs) {
  ConsoleServices services(console);
  Step(RunStep::Start);
  services.ConsoleStart();
  FileTable files(fs);
  RunSlots slots;
  EndSequence end(services, static_cast<std::uint16_t>(RunStep::End));
  end.AddEndAction([&files] { files.CloseFiles(); });
  return end.Run([&] { ProgramRun(services, files, slots); });
}

}  // namespace zephron

#include "platform/dos/dos_console.h"

#include "platform/dos/dos_calls.h"

namespace zephron {

namespace {

using dos::Registers;

// Device information (IOCTL 4400h): a character device, and the console's input or output.
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kConsoleInput = 0x01;
constexpr std::uint16_t kConsoleOutput = 0x02;

bool IsConsole(std::uint16_t handle, std::uint16_t console_bit) {
  const Registers r = dos::Dos(0x4400, handle);
  return !r.carry && (r.dx & kIsDevice) != 0 && (r.dx & console_bit) != 0;
}

// BIOS data area: the equipment word's display bits, the rows less one (EGA and later;
// 0 before), the timer's ticks since midnight.
constexpr std::uint16_t kEquipment = 0x10;
constexpr std::uint16_t kRowsLessOne = 0x84;
constexpr std::uint16_t kTicks = 0x6C;
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

bool IsListedTextMode(std::uint8_t mode, std::uint8_t columns, std::uint8_t rows) {
  const bool text = mode <= 3 || mode == 7;
  return text && (columns == 40 || columns == 80) && (rows == 25 || rows == 43 || rows == 50);
}

std::uint8_t Rows() {
  // Only an EGA or later keeps the rows there; an older adapter (which leaves BL as it was
  // given to function 12h) has 25.
  if ((dos::Video(0x1200, 0x0010).bx & 0xFF) == 0x10) return 25;
  const std::uint8_t less_one = dos::BiosByte(kRowsLessOne);
  return less_one == 0 ? 25 : static_cast<std::uint8_t>(less_one + 1);
}

// Blanks in attribute 7 from row `top` to row `bottom`, over the full width.
void Blank(std::uint8_t top, std::uint8_t bottom, std::uint8_t columns) {
  (void)dos::Video(0x0600, 0x0700, static_cast<std::uint16_t>(top << 8),
                   static_cast<std::uint16_t>((bottom << 8) | (columns - 1)));
}

constexpr std::uint16_t kHiddenCursor = 0x2000;

}  // namespace

bool DosConsole::StdinIsConsole() { return IsConsole(0, kConsoleInput); }
bool DosConsole::StdoutIsConsole() { return IsConsole(1, kConsoleOutput); }

// Break checking off (function 33h), and INT 23h and 1Bh held, so that neither Ctrl-C nor
// Ctrl-Break ends the run. DOS puts back INT 23h at the end of a program, but not 1Bh.
void DosConsole::IgnoreBreak() {
  if (break_saved_) return;
  break_setting_ = static_cast<std::uint8_t>(dos::Dos(0x3300).dx & 0xFF);
  (void)dos::Dos(0x3301, 0, 0, 0);
  vector_23_ = dos::GetVector(0x23);
  vector_1b_ = dos::GetVector(0x1B);
  const std::uint32_t ignore = dos::OwnVector(dos::dos_break_handler);
  dos::SetVector(0x23, ignore);
  dos::SetVector(0x1B, ignore);
  break_saved_ = true;
}

void DosConsole::RestoreBreak() {
  if (!break_saved_) return;
  dos::SetVector(0x1B, vector_1b_);
  dos::SetVector(0x23, vector_23_);
  (void)dos::Dos(0x3301, 0, 0, break_setting_);
  break_saved_ = false;
}

// Mode, columns and page (10h/0Fh), rows from the BIOS data, the cursor (10h/03h); a display
// in no listed text mode goes to the adapter's standard one, which blanks it; then every
// row but the last and the last row, the cursor home and hidden. The rows are asked again
// only where the mode changed.
bool DosConsole::ClearDisplay() {
  Registers state = dos::Video(0x0F00);
  const std::uint8_t page = static_cast<std::uint8_t>(state.bx >> 8);
  const bool first = !display_taken_;
  if (first) {
    mode_ = static_cast<std::uint8_t>(state.ax & 0x7F);
    cursor_shape_ = dos::Video(0x0300, static_cast<std::uint16_t>(page << 8)).cx;
    display_taken_ = true;
  }
  std::uint8_t rows = Rows();
  if (first && !IsListedTextMode(mode_, static_cast<std::uint8_t>(state.ax >> 8), rows)) {
    // Equipment bits 4 and 5 both set: a monochrome adapter, whose text mode is 7.
    const bool mono = (dos::BiosByte(kEquipment) & 0x30) == 0x30;
    (void)dos::Video(mono ? 0x0007 : 0x0003);
    mode_switched_ = true;
    state = dos::Video(0x0F00);
    rows = Rows();
  }
  const std::uint8_t columns = static_cast<std::uint8_t>(state.ax >> 8);
  Blank(0, static_cast<std::uint8_t>(rows - 2), columns);
  Blank(static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(rows - 1), columns);
  (void)dos::Video(0x0200, static_cast<std::uint16_t>(page << 8), 0, 0);
  (void)dos::Video(0x0100, 0, kHiddenCursor);
  return true;
}

// The cursor stays where the output left it and takes its shape from before the run.
void DosConsole::RestoreDisplay() {
  if (!display_taken_) return;
  if (mode_switched_) (void)dos::Video(mode_);
  (void)dos::Video(0x0100, 0, cursor_shape_);
  display_taken_ = false;
  mode_switched_ = false;
}

// Functions 06h and 07h read the console without echo and without looking for a break key:
// there is no mode to change.
bool DosConsole::BeginKeyWait() { return StdinIsConsole(); }
void DosConsole::EndKeyWait() {}

void DosConsole::Sleep(std::uint32_t ms) {
  const std::uint32_t start = NowMs();
  while (NowMs() - start < ms) {
  }
}

// Function 06h with DL FFh: the next key if there is one, never waiting.
void DosConsole::DiscardInput() {
  for (;;) {
    Registers r;
    r.ax = 0x0600;
    r.dx = 0x00FF;
    std::uint8_t none;
    asm volatile("int $0x21\n\tsetz %[none]"
                 : "+a"(r.ax), [none] "=q"(none)
                 : "d"(r.dx)
                 : "memory", "cc");
    if (none) return;
  }
}

// Function 07h once a key waits; an extended key comes as 0 and then its scan code, and is
// one key.
bool DosConsole::ReadKey(std::uint32_t ms) {
  if (!InputArrives(ms)) return false;
  if ((dos::Dos(0x0700).ax & 0xFF) == 0) (void)dos::Dos(0x0700);
  return true;
}

// IOCTL 4406h: whether standard input has a byte ready, which takes nothing from it.
bool DosConsole::InputArrives(std::uint32_t ms) {
  const std::uint32_t start = NowMs();
  do {
    const Registers r = dos::Dos(0x4406, 0);
    if (r.carry) return false;
    if ((r.ax & 0xFF) != 0) return true;
  } while (NowMs() - start < ms);
  return false;
}

// 18.2 ticks a second (1193180 / 65536 Hz), 54.925 ms each; the count starts again at
// midnight, which is carried over here.
std::uint32_t DosConsole::NowMs() {
  const std::uint32_t tick = dos::BiosDword(kTicks);
  if (!clock_started_) {
    last_tick_ = tick;
    clock_started_ = true;
  }
  ticks_ += tick >= last_tick_ ? tick - last_tick_ : tick + kTicksPerDay - last_tick_;
  last_tick_ = tick;
  return ticks_ * 3515 / 64;
}

void DosConsole::Write(std::string_view bytes) {
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(bytes.size());
  r.dx = dos::Near(bytes.data());
  dos::Interrupt<0x21>(r);
}

}  // namespace zephron

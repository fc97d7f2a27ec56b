// PROBE.EXE, run by the DOSBox tests beside the program: tells what the program left behind
// or sets up what it must cope with. One word on the command line:
//   CURSOR  writes the cursor's shape as four hex digits, and "hidden" or "visible"
//   BREAK   writes "break on" or "break off" (function 33h)
//   BREAKON switches break checking on
//   STUFF   puts a key (the letter Q) into the BIOS keyboard buffer, as if typed ahead
//   FILES   the DOS file layer on the cases only DOS has (see below)
//   TICKS   writes the BIOS tick count (18.2 a second), for bench/dos
//   GRAPHICS switches the display to mode 13h (320 x 200, 256 colours)
//   MODE    writes the display mode, as two hex digits
//   VECTORS writes the INT 1Bh and INT 23h vectors (Ctrl-Break and Ctrl-C)
//   FILL    fills the text screen with X in white on blue, straight into video memory
//   BLANK   writes "blank" when every cell of the text screen is a blank in attribute 7, or
//           how many are not
//   ROWS50  switches a VGA to 50 rows (the 8x8 font); ROWS writes the rows and columns
//   START   writes "constructed" when the start-up code ran the global constructors
//   CRITICAL calls the program's critical-error handler as DOS would, for the errors a
//           drive or a printer reports: its answer (3 fail, 0 ignore) and the failure number
#include <string>
#include <string_view>

#include "files/file_table.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_file_system.h"

namespace {

using namespace zephron;

void Say(std::string_view text) {
  (void)dos::Dos(0x4000, 1, static_cast<std::uint16_t>(text.size()), dos::Near(text.data()));
}

// Constructed at run time (it asks DOS), so only the start-up code's constructor call sets it.
struct Started {
  Started() : version(dos::Version()) {}
  std::uint16_t version;
} g_started;

std::string Hex4(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  return out;
}

std::string Decimal(unsigned value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return out;
}

// The first word of the command tail at 80h of the program segment prefix.
std::string Word() {
  const std::uint16_t psp = dos::dos_psp_segment;
  std::string word;
  const unsigned length = dos::FarByte(psp, 0x80);
  for (unsigned i = 1; i <= length; ++i) {
    const char c = static_cast<char>(dos::FarByte(psp, static_cast<std::uint16_t>(0x80 + i)));
    if (c != ' ' && c != '\r') word += c;
  }
  return word;
}

void Result(std::string_view name, ErrorCode code) {
  std::string line(name);
  line += ' ';
  line += Decimal(static_cast<unsigned>(code));
  line += "\r\n";
  Say(line);
}

// The conditions the DOS layer gives, as the file table numbers them.
void Files() {
  DosFileSystem fs;
  Handle handle = -1;
  // A drive that does not exist.
  Result("missing-drive", InputOpenError(fs.OpenRead("Q:\\ZEPHRON.CFG", handle)));
  // A directory where a file is expected (DIR.ANS is made by the test).
  Result("directory-read", InputOpenError(fs.OpenRead("DIR.ANS", handle)));
  Result("directory-write",
         OutputOpenError(OutputStage::FirstOpen, fs.OpenWrite("DIR.ANS", handle)));
  Result("missing-directory", InputOpenError(fs.OpenRead("NODIR\\ZEPHRON.CFG", handle)));
  // The truncate by a write of no bytes: a file of 600 bytes, truncated and given 3, holds 3.
  Handle file = -1;
  std::size_t taken = 0;
  const std::string long_text(600, 'x');
  if (fs.Create("CUT.TXT", file) != Condition::Ok ||
      fs.Write(file, long_text.data(), long_text.size(), taken) != Condition::Ok ||
      fs.Close(file) != Condition::Ok || fs.OpenWrite("CUT.TXT", file) != Condition::Ok ||
      fs.Truncate(file) != Condition::Ok || fs.Write(file, "abc", 3, taken) != Condition::Ok ||
      fs.Close(file) != Condition::Ok) {
    Say("truncate failed\r\n");
  }
  // A device by a name that is no device word: raw, so every byte passes.
  if (fs.OpenWrite("NUL", file) == Condition::Ok) {
    Say(fs.IsDevice(file) ? "nul device" : "nul file");
    Say(fs.MakeRaw(file) == Condition::Ok ? " raw\r\n" : " not raw\r\n");
    (void)fs.Close(file);
  }
  Say("directory " + fs.CurrentDirectory() + "\r\n");
}

// INT 24h as DOS raises it: AH the kind and what may be answered, DI the device's error.
void Critical() {
  DosFileSystem fs;  // installs the handler
  struct Case {
    std::string_view name;
    std::uint16_t ah;
    std::uint16_t di;
  };
  constexpr std::uint16_t kFailAllowed = 0x08;
  constexpr std::uint16_t kCharacterDevice = 0x80;
  const Case cases[] = {
      {"disk-not-ready", kFailAllowed, 0x02},
      {"printer-not-ready", kFailAllowed | kCharacterDevice, 0x02},
      {"write-protected", kFailAllowed, 0x00},
      {"unknown-unit", kFailAllowed, 0x01},
      {"unknown-media", kFailAllowed, 0x07},
      {"out-of-paper", kFailAllowed | kCharacterDevice, 0x09},
      {"write-fault", kFailAllowed, 0x0A},
      {"crc-error", kFailAllowed, 0x04},
      {"no-fail-allowed", 0x00, 0x02},
  };
  for (const Case& c : cases) {
    dos::dos_critical_error = 0;
    std::uint16_t ax = static_cast<std::uint16_t>(c.ah << 8);
    asm volatile("int $0x24" : "+a"(ax) : "D"(c.di) : "memory", "cc");
    DosFailure failure;
    failure.critical = dos::dos_critical_error;
    std::string line(c.name);
    line += ' ';
    line += Decimal(ax & 0xFF);
    Say(line);
    Result("", TransferError(ConditionFromDos(failure), FileKind::Disk));
  }
}

// The text screen of page 0: rows (BIOS data, 25 before the EGA) and columns.
unsigned ScreenRows() {
  const unsigned less_one = dos::BiosByte(0x84);
  return less_one == 0 ? 25 : less_one + 1;
}
unsigned ScreenColumns() { return dos::Video(0x0F00).ax >> 8; }

void FillScreen() {
  const unsigned cells = ScreenRows() * ScreenColumns();
  for (unsigned i = 0; i < cells; ++i) {
    const auto offset = static_cast<std::uint16_t>(2 * i);
    asm volatile(
        "pushw %%es\n\t"
        "movw $0xB800, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movw $0x1F58, %%es:(%%bx)\n\t"
        "popw %%es"
        :
        : "b"(offset)
        : "eax", "memory");
  }
}

void CountBlank() {
  const unsigned cells = ScreenRows() * ScreenColumns();
  unsigned other = 0;
  for (unsigned i = 0; i < cells; ++i) {
    const auto offset = static_cast<std::uint16_t>(2 * i);
    if (dos::FarByte(0xB800, offset) != ' ' ||
        dos::FarByte(0xB800, static_cast<std::uint16_t>(offset + 1)) != 0x07) {
      ++other;
    }
  }
  Say(other == 0 ? std::string("blank\r\n") : Decimal(other) + " cells not blank\r\n");
}

}  // namespace

int main() {
  dos::dos_major_version = static_cast<std::uint8_t>(dos::Version() >> 8);
  const std::string word = Word();
  if (word == "CURSOR") {
    const dos::Registers page = dos::Video(0x0F00);
    const std::uint16_t shape = dos::Video(0x0300, page.bx & 0xFF00).cx;
    Say(Hex4(shape) + ((shape & 0x2000) ? " hidden\r\n" : " visible\r\n"));
  } else if (word == "BREAK") {
    Say((dos::Dos(0x3300).dx & 0xFF) ? "break on\r\n" : "break off\r\n");
  } else if (word == "BREAKON") {
    (void)dos::Dos(0x3301, 0, 0, 1);
  } else if (word == "STUFF") {
    dos::Registers r;
    r.ax = 0x0500;
    r.cx = 0x1051;  // scan code 10h, 'Q'
    dos::Interrupt<0x16>(r);
  } else if (word == "TICKS") {
    Say(Decimal(dos::BiosDword(0x6C)) + "\r\n");
  } else if (word == "GRAPHICS") {
    (void)dos::Video(0x0013);
  } else if (word == "MODE") {
    Say("mode " + Hex4(dos::Video(0x0F00).ax & 0x7F).substr(2) + "\r\n");
  } else if (word == "VECTORS") {
    const std::uint32_t vectors[] = {dos::GetVector(0x1B), dos::GetVector(0x23)};
    for (std::uint32_t vector : vectors) {
      Say(Hex4(vector >> 16) + ":" + Hex4(vector & 0xFFFF) + "\r\n");
    }
  } else if (word == "START") {
    Say(g_started.version != 0 && g_started.version == dos::Version() ? "constructed\r\n"
                                                                      : "not constructed\r\n");
  } else if (word == "FILL") {
    FillScreen();
  } else if (word == "BLANK") {
    CountBlank();
  } else if (word == "ROWS50") {
    (void)dos::Video(0x1112, 0x0000);
  } else if (word == "ROWS") {
    Say(Decimal(ScreenRows()) + " rows " + Decimal(ScreenColumns()) + " columns\r\n");
  } else if (word == "CRITICAL") {
    Critical();
  } else if (word == "FILES") {
    Files();
  } else {
    Say("usage: PROBE CURSOR|BREAK|BREAKON|STUFF|FILES|TICKS|GRAPHICS|MODE|VECTORS|CRITICAL|\r\n"
        "       FILL|BLANK|ROWS50|ROWS|START\r\n");
  }
  dos::Exit();
}

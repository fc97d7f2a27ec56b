#include "platform/dos/dos_file_system.h"

#include <array>

#include "platform/dos/dos_calls.h"

namespace zephron {

namespace {

using dos::Registers;

struct DosErrorRow {
  std::uint16_t error;
  Condition condition;
};

// DOS's error codes (in AX, or the extended error of function 59h) to conditions. Access
// denied (5) on its own gives no reason: the extended error may name one.
constexpr std::array<DosErrorRow, 24> kDosErrorTable = {{
    {0x02, Condition::NotFound},
    {0x03, Condition::PathNotFound},
    {0x04, Condition::NoFreeHandle},
    {0x05, Condition::Refused},
    {0x0F, Condition::UnitMissing},  // a drive that does not exist
    {0x13, Condition::WriteProtected},
    {0x14, Condition::UnitMissing},
    {0x15, Condition::DiskNotReady},
    {0x16, Condition::HardwareFailure},
    {0x17, Condition::HardwareFailure},
    {0x18, Condition::HardwareFailure},
    {0x19, Condition::HardwareFailure},
    {0x1A, Condition::UnknownMedia},
    {0x1B, Condition::HardwareFailure},
    {0x1C, Condition::OutOfPaper},
    {0x1D, Condition::WriteFault},
    {0x1E, Condition::HardwareFailure},
    {0x1F, Condition::HardwareFailure},
    {0x20, Condition::SharingConflict},
    {0x21, Condition::LockConflict},
    {0x22, Condition::HardwareFailure},  // a wrong disk in the drive
    {0x24, Condition::SharingConflict},  // sharing buffer overflow
    {0x52, Condition::DirectoryFull},
    {0x53, Condition::HardwareFailure},  // failed by INT 24h: the kept code says more
}};

Condition FromTable(std::uint16_t error) {
  for (const DosErrorRow& row : kDosErrorTable) {
    if (row.error == error) return row.condition;
  }
  return Condition::Other;
}

// The device's own error code, as INT 24h had it in DI.
Condition FromCritical(std::uint16_t critical) {
  const bool character_device = (critical & 0x100) != 0;
  switch (critical & 0xFF) {
    case 0x00: return Condition::WriteProtected;
    case 0x01: return Condition::UnitMissing;
    case 0x02: return character_device ? Condition::DeviceNotReady : Condition::DiskNotReady;
    case 0x07: return Condition::UnknownMedia;
    case 0x09: return Condition::OutOfPaper;
    case 0x0A: return Condition::WriteFault;
    case 0x0D: return Condition::SharingConflict;
    case 0x0E: return Condition::LockConflict;
    default: return Condition::HardwareFailure;
  }
}

// Locus 4: a serial device, which is not a disk.
constexpr std::uint8_t kSerialLocus = 4;

void ClearCritical() { dos::dos_critical_error = 0; }

// The failure of the call just made, or nothing: a call that "succeeded" after INT 24h was
// answered with ignore (DOS 2) failed all the same.
bool Failed(const Registers& r, DosFailure& failure) {
  failure = DosFailure{};
  failure.critical = dos::dos_critical_error;
  if (!r.carry && failure.critical == 0) return false;
  if (r.carry) {
    failure.error = r.ax;
    if (dos::dos_major_version >= 3) failure.extended = dos::ExtendedError(failure.locus);
  }
  return true;
}

// One call, its answer as a condition.
Condition Call(Registers& r) {
  ClearCritical();
  dos::InterruptAxToDx<0x21>(r);
  if (!r.carry && dos::dos_critical_error == 0) return Condition::Ok;
  DosFailure failure;
  return Failed(r, failure) ? ConditionFromDos(failure) : Condition::Ok;
}

// DOS answers a name on a drive that does not exist with "path not found". Function 36h
// (free space) tells: FFFFh in AX for a drive that is not there, where a drive without its
// disk goes to INT 24h instead.
bool DriveIsMissing(const std::string& name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char letter = static_cast<char>(name[0] & ~0x20);
  if (letter < 'A' || letter > 'Z') return false;
  ClearCritical();
  const Registers r = dos::Dos(0x3600, 0, 0, static_cast<std::uint16_t>(letter - 'A' + 1));
  const bool missing = r.ax == 0xFFFF && dos::dos_critical_error == 0;
  ClearCritical();
  return missing;
}

Condition Checked(const std::string& name, Condition condition) {
  if ((condition == Condition::NotFound || condition == Condition::PathNotFound) &&
      DriveIsMissing(name)) {
    return Condition::UnitMissing;
  }
  return condition;
}

Condition Open(const std::string& name, std::uint16_t function, Handle& handle) {
  Registers r;
  r.ax = function;
  r.dx = dos::Near(name.c_str());
  const Condition condition = Checked(name, Call(r));
  if (condition == Condition::Ok) handle = r.ax;
  return condition;
}

// A call on a handle with nothing else but DX, which CX 0 leaves a seek to the start (42h)
// or a write of no bytes (40h).
Condition OnHandle(std::uint16_t function, Handle handle, Registers& r, std::uint16_t dx = 0) {
  r.ax = function;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = 0;
  r.dx = dx;
  return Call(r);
}

// A read (3Fh) or write (40h) of one block; `count` is what DOS moved.
Condition Transfer(std::uint16_t function, Handle handle, const void* buffer, std::size_t size,
                   std::size_t& count) {
  Registers r;
  r.ax = function;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(size);
  r.dx = dos::Near(buffer);
  count = 0;
  const Condition condition = Call(r);
  if (condition == Condition::Ok) count = r.ax;
  return condition;
}

}  // namespace

Condition ConditionFromDos(const DosFailure& failure) {
  if (failure.critical != 0) return FromCritical(failure.critical);
  Condition condition = FromTable(failure.error);
  // The extended error names the reason behind a refusal, and the hardware condition
  // behind a call that INT 24h failed; one that only repeats "access denied" adds nothing.
  if (failure.extended != 0) {
    const Condition further = FromTable(failure.extended);
    if (further != Condition::Other && further != Condition::Refused) condition = further;
  }
  if (condition == Condition::DiskNotReady && failure.locus == kSerialLocus) {
    condition = Condition::DeviceNotReady;
  }
  return condition;
}

DosFileSystem::DosFileSystem() : saved_critical_vector_(dos::GetVector(0x24)) {
  dos::SetVector(0x24, dos::OwnVector(dos::dos_critical_handler));
}

DosFileSystem::~DosFileSystem() { dos::SetVector(0x24, saved_critical_vector_); }

// Compatibility mode: AL holds the access alone, no sharing bits.
Condition DosFileSystem::OpenRead(const std::string& name, Handle& handle) {
  return Open(name, 0x3D00, handle);
}

Condition DosFileSystem::OpenWrite(const std::string& name, Handle& handle) {
  const Condition condition = Open(name, 0x3D01, handle);
  if (condition == Condition::Ok) {
    written_handle_ = handle;
    written_name_ = name;
    written_bytes_ = 0;
  }
  return condition;
}

Condition DosFileSystem::Create(const std::string& name, Handle& handle) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = 0;  // normal attributes
  r.dx = dos::Near(name.c_str());
  const Condition condition = Checked(name, Call(r));
  if (condition == Condition::Ok) handle = r.ax;
  return condition;
}

Condition DosFileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  return Transfer(0x3F00, handle, buffer, size, got);
}

Condition DosFileSystem::Write(Handle handle, const char* data, std::size_t size,
                               std::size_t& taken) {
  const Condition condition = Transfer(0x4000, handle, data, size, taken);
  if (handle == written_handle_) written_bytes_ += taken;
  return condition;
}

// DOS truncates a file where a write of no bytes is made: at the start, after a seek there.
// Not every DOS file system does (DOSBox's FAT image driver ignores it, and redirectors may),
// so the length is asked afterwards; a file that kept its length is replaced by a new file of
// the same name in the same handle slot, and one that still keeps it is a refused truncate,
// not a silent mix of the new content and the old tail.
Condition DosFileSystem::Truncate(Handle handle) {
  if (handle == written_handle_) written_bytes_ = 0;
  Registers r;
  if (const Condition condition = OnHandle(0x4200, handle, r); condition != Condition::Ok) {
    return condition;
  }
  if (const Condition condition = OnHandle(0x4000, handle, r); condition != Condition::Ok) {
    return condition;
  }
  bool empty = false;
  if (const Condition condition = IsEmpty(handle, empty); condition != Condition::Ok || empty) {
    return condition;
  }
  if (handle != written_handle_) return Condition::Refused;
  if (const Condition condition = CreateInSlot(handle, written_name_); condition != Condition::Ok) {
    return condition;
  }
  if (const Condition condition = IsEmpty(handle, empty); condition != Condition::Ok) {
    return condition;
  }
  return empty ? Condition::Ok : Condition::Refused;
}

// A seek to the end (4202h) gives the length in DX:AX and leaves an empty file at its start.
Condition DosFileSystem::IsEmpty(Handle handle, bool& empty) {
  Registers r;
  const Condition condition = OnHandle(0x4202, handle, r);
  empty = condition == Condition::Ok && r.ax == 0 && r.dx == 0;
  return condition;
}

// The file is closed first: a creation over a file that is still open would leave that
// handle's idea of its length and clusters stale. It is then deleted: a creation over it does
// not free its clusters everywhere (DOSBox's FAT image driver loses them), a delete does; a
// refused delete is left to the creation, which meets the same refusal or truncates the
// file itself. The new handle is moved into the old slot (46h), so the caller's handle goes on
// naming the file.
Condition DosFileSystem::CreateInSlot(Handle handle, const std::string& name) {
  Registers r;
  if (const Condition condition = OnHandle(0x3E00, handle, r); condition != Condition::Ok) {
    return condition;
  }
  r.ax = 0x4100;
  r.dx = dos::Near(name.c_str());
  (void)Call(r);
  Handle created = -1;
  if (const Condition condition = Create(name, created); condition != Condition::Ok) {
    return condition;
  }
  if (created == handle) return Condition::Ok;
  Registers move;
  move.ax = 0x4600;
  move.bx = static_cast<std::uint16_t>(created);
  move.cx = static_cast<std::uint16_t>(handle);
  const Condition moved = Call(move);
  (void)OnHandle(0x3E00, created, r);
  return moved;
}

Condition DosFileSystem::Close(Handle handle) {
  Registers r;
  const bool written = handle == written_handle_;
  if (written) written_handle_ = -1;
  for (auto raw = raw_.begin(); raw != raw_.end(); ++raw) {
    if (raw->handle != handle) continue;
    (void)OnHandle(0x4401, handle, r, raw->found & 0xFF);
    raw_.erase(raw);
    break;
  }
  const Condition closed = OnHandle(0x3E00, handle, r);
  if (!written || closed != Condition::Ok) return closed;
  return CheckKept();
}

// A drive may take writes and keep nothing of them (DOSBox-X's read-only image), while a
// length asked through the same handle follows what the handle was given. Opened again by
// its name, the file shows what the drive holds; one whose length is not what was written
// was not stored, as on a write-protected disk.
Condition DosFileSystem::CheckKept() {
  Handle handle = -1;
  if (const Condition condition = Open(written_name_, 0x3D00, handle); condition != Condition::Ok) {
    return condition;
  }
  Registers r;
  const Condition asked = OnHandle(0x4202, handle, r);
  const std::uint32_t length = (std::uint32_t{r.dx} << 16) | r.ax;
  (void)OnHandle(0x3E00, handle, r);
  if (asked != Condition::Ok) return asked;
  return length == written_bytes_ ? Condition::Ok : Condition::WriteProtected;
}

bool DosFileSystem::IsDevice(Handle handle) {
  const Registers r = dos::Dos(0x4400, static_cast<std::uint16_t>(handle));
  return !r.carry && (r.dx & 0x80) != 0;
}

// Bit 5 of a device's information: raw, so DOS passes every byte, CR LF and 26 included.
Condition DosFileSystem::MakeRaw(Handle handle) {
  // A device keeps no length to check at its close.
  if (handle == written_handle_) written_handle_ = -1;
  Registers get;
  if (const Condition condition = OnHandle(0x4400, handle, get); condition != Condition::Ok) {
    return condition;
  }
  Registers set;
  const auto raw = static_cast<std::uint16_t>((get.dx & 0xFF) | 0x20);  // DH must be 0
  if (const Condition condition = OnHandle(0x4401, handle, set, raw); condition != Condition::Ok) {
    return condition;
  }
  raw_.push_back(RawDevice{handle, get.dx});
  return Condition::Ok;
}

// The current drive (function 19h) and its current directory (47h), which DOS gives
// without the drive and the first backslash.
std::string DosFileSystem::CurrentDirectory() {
  const Registers drive = dos::Dos(0x1900);
  char path[64] = {};
  Registers r;
  r.ax = 0x4700;
  r.dx = 0;  // the current drive
  r.si = dos::Near(path);
  dos::Interrupt<0x21>(r);
  std::string full;
  full += static_cast<char>('A' + (drive.ax & 0xFF));
  full += ":\\";
  if (!r.carry) full += path;
  return full;
}

}  // namespace zephron

// The file-system seam on MS-DOS: the INT 21h handle calls, in compatibility mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace zephron {

// What a failed call comes to: the error DOS returned in AX, the extended error and its
// locus (DOS 3 and later; 0 before), and what the critical-error handler kept (0 when it
// did not run; else 200h, 100h for a character device, and the device's error code).
struct DosFailure {
  std::uint16_t error = 0;
  std::uint16_t extended = 0;
  std::uint8_t locus = 0;
  std::uint16_t critical = 0;
};
Condition ConditionFromDos(const DosFailure& failure);

class DosFileSystem final : public FileSystem {
 public:
  // Takes over INT 24h for the life of the object.
  DosFileSystem();
  ~DosFileSystem() override;
  DosFileSystem(const DosFileSystem&) = delete;
  DosFileSystem& operator=(const DosFileSystem&) = delete;

  Condition OpenRead(const std::string& name, Handle& handle) override;
  Condition OpenWrite(const std::string& name, Handle& handle) override;
  Condition Create(const std::string& name, Handle& handle) override;
  Condition Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) override;
  Condition Write(Handle handle, const char* data, std::size_t size, std::size_t& taken) override;
  Condition Truncate(Handle handle) override;
  Condition Close(Handle handle) override;
  bool IsDevice(Handle handle) override;
  Condition MakeRaw(Handle handle) override;
  const PathStyle& Paths() const override { return kWindowsPaths; }
  std::string CurrentDirectory() override;

 private:
  // DOS keeps a device's raw bit with each open of it, not with the device: each handle made
  // raw gets back its own information at its close, so the count per device that the other
  // systems keep (raw_mode_users.h, whose map this freestanding build cannot link) has no
  // work here.
  struct RawDevice {
    Handle handle;
    std::uint16_t found;
  };
  Condition IsEmpty(Handle handle, bool& empty);
  Condition CreateInSlot(Handle handle, const std::string& name);
  Condition CheckKept();

  std::uint32_t saved_critical_vector_ = 0;
  std::vector<RawDevice> raw_;
  // The file last opened for writing and the name it was opened by, for creating it new where
  // the file system does not truncate it. One is kept, not one per handle, for the program's
  // size: a run writes one file, and a truncate on another handle that did not take effect is
  // refused, never passed over.
  Handle written_handle_ = -1;
  std::string written_name_;
  // What that handle has written since it was opened or truncated: what the file must hold at its
  // close.
  std::uint32_t written_bytes_ = 0;
};

}  // namespace zephron

// The file-system seam on MS-DOS: the INT 21h handle calls, in compatibility mode.
#pragma once

#include <array>
#include <cstdint>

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
  Condition Write(Handle handle, const char* data, std::size_t size,
                  std::size_t& taken) override;
  Condition Truncate(Handle handle) override;
  Condition Close(Handle handle) override;
  bool IsDevice(Handle handle) override;
  Condition MakeRaw(Handle handle) override;
  PathStyle Paths() const override { return kWindowsPaths; }
  std::string CurrentDirectory() override;
  Condition CurrentDirectoryNames(std::vector<std::string>& names) override;

 private:
  // A device made raw, with its device information as found, to put back at its close.
  struct RawDevice {
    Handle handle = -1;
    std::uint16_t found = 0;
  };
  std::uint32_t saved_critical_vector_ = 0;
  std::array<RawDevice, 4> raw_{};
};

}  // namespace zephron

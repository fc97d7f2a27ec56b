// The file-system seam on Windows: CreateFileW, ReadFile, WriteFile, SetEndOfFile,
// CloseHandle. Names are UTF-8 in the program and UTF-16 only here; the core sees small
// whole numbers as handles, and the Win32 handles stay in this layer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_system.h"
#include "platform/raw_mode_users.h"

namespace zephron {

// The condition for a GetLastError value of a file call.
Condition ConditionFromWin32Error(std::uint32_t error);

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
inline constexpr std::uint32_t kErrorDiskQuotaExceeded = 1295;

class Win32FileSystem final : public FileSystem {
 public:
  Win32FileSystem() = default;
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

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
  struct Open {
    void* handle = nullptr;  // the Win32 HANDLE
    bool reads = false;      // opened for reading
    bool device = false;     // not a disk file: a character device or a pipe
    bool raw = false;        // a console made raw by MakeRaw
  };
  // A console side's mode as found before the first handle made it raw, and the handle of
  // our own that set it.
  struct FoundMode {
    void* buffer = nullptr;
    std::uint32_t mode = 0;
  };
  Condition OpenAs(const std::string& name, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition, Handle& handle);
  Open* Find(Handle handle);
  static int SideOf(const Open& open);
  void Release(Open& open);

  std::unordered_map<Handle, Open> open_;
  RawModeUsers<int, FoundMode> raw_consoles_;  // by side: 0 input, 1 output
  Handle next_ = 3;
};

// UTF-8 to UTF-16 and back; false (or an empty text) for bytes that are not UTF-8.
bool WideFromUtf8(const std::string& text, std::wstring& wide);
std::string Utf8FromWide(const std::wstring& wide);

}  // namespace zephron

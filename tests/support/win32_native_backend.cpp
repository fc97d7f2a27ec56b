#include <windows.h>

#include <filesystem>

#include "platform/win32_file_system.h"
#include "support/native_backend.h"

namespace zephron::testing {

namespace {

DWORD HandlesInUse() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

}  // namespace

struct NativeBackend::System {
  Win32FileSystem win32;
  DWORD baseline = HandlesInUse();
};

NativeBackend::NativeBackend() : system_(std::make_unique<System>()) {}
NativeBackend::~NativeBackend() = default;

const char* NativeBackend::Name() { return "Win32"; }

FileSystem& NativeBackend::fs() { return system_->win32; }

std::size_t NativeBackend::OpenHandles() const { return HandlesInUse() - system_->baseline; }

// A current directory is at most MAX_PATH long here; deeper, only names of the \\?\ form
// reach a file, and those the program never writes.
std::optional<std::string> NativeBackend::GoDeep(std::size_t length) {
  const std::string level(50, 'd');
  while (std::filesystem::current_path().string().size() <= length) {
    if (std::filesystem::current_path().string().size() + level.size() + 20 >= MAX_PATH) {
      return "a current directory of more than " + std::to_string(length) +
             " characters: Windows takes MAX_PATH (" + std::to_string(MAX_PATH) + ") at most";
    }
    std::filesystem::create_directory(level);
    std::filesystem::current_path(level);
  }
  return std::nullopt;
}

}  // namespace zephron::testing

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "platform/win32_file_system.h"
#include "support/native_backend.h"

namespace zephron::testing {

namespace {

// The process's handles, counted by asking each possible value: wine gives no count of
// them. Handle values are multiples of four, each new one the lowest free, and a test
// process holds a few hundred at most.
DWORD HandlesInUse() {
  DWORD count = 0;
  for (std::uintptr_t value = 4; value < 4 * 2048; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// The first file calls of a process make handles that it keeps for good; they are made
// before the count starts, so that they do not pass for handles the layer failed to give back.
DWORD WarmedUpBaseline(FileSystem& fs) {
  static const bool warmed = [&fs] {
    Handle handle = -1;
    std::size_t moved = 0;
    char byte = 'x';
    if (fs.Create("WARM.UP", handle) == Condition::Ok) {
      (void)fs.Write(handle, &byte, 1, moved);
      (void)fs.Close(handle);
    }
    if (fs.OpenRead("WARM.UP", handle) == Condition::Ok) {
      (void)fs.Read(handle, &byte, 1, moved);
      (void)fs.Close(handle);
    }
    if (fs.OpenWrite("WARM.UP", handle) == Condition::Ok) {
      (void)fs.Truncate(handle);
      (void)fs.Close(handle);
    }
    std::error_code ignored;
    std::filesystem::remove("WARM.UP", ignored);
    return true;
  }();
  (void)warmed;
  return HandlesInUse();
}

}  // namespace

struct NativeBackend::System {
  Win32FileSystem win32;
  DWORD baseline = WarmedUpBaseline(win32);
};

NativeBackend::NativeBackend() : system_(std::make_unique<System>()) {}
NativeBackend::~NativeBackend() = default;

const char* NativeBackend::Name() { return "Win32"; }

// A file the layer writes is the writer's alone until it is closed.
bool NativeBackend::OthersCanReadWhatItWrites() { return false; }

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

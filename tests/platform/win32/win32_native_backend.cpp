#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "platform/win32/win32_file_system.h"
#include "support/native_backend.h"

namespace zephron::testing {

namespace {

// The files and devices the process holds open, by handle value: wine gives no count of
// handles, so each possible value is asked. Values are multiples of four, each new one the
// lowest free, and a test process holds a few hundred at most. Wine makes handles of other
// kinds (events, keys) as it goes, and keeps one on the current directory; neither is a
// file the layer could have failed to close.
std::set<std::uintptr_t> OpenFiles() {
  std::set<std::uintptr_t> files;
  for (std::uintptr_t value = 4; value < 4 * 2048; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags) || ::GetFileType(handle) == FILE_TYPE_UNKNOWN) {
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    files.insert(value);
  }
  return files;
}

}  // namespace

struct NativeBackend::System {
  Win32FileSystem win32;
  std::set<std::uintptr_t> baseline = OpenFiles();
};

NativeBackend::NativeBackend() : system_(std::make_unique<System>()) {}
NativeBackend::~NativeBackend() = default;

const char* NativeBackend::Name() { return "Win32"; }

// A file the layer writes is the writer's alone until it is closed.
bool NativeBackend::OthersCanReadWhatItWrites() { return false; }

FileSystem& NativeBackend::fs() { return system_->win32; }

std::size_t NativeBackend::OpenHandles() const {
  std::size_t count = 0;
  for (std::uintptr_t value : OpenFiles()) count += system_->baseline.count(value) == 0 ? 1 : 0;
  return count;
}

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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/posix/posix_file_system.h"
#include "support/native_backend.h"

namespace zephron::testing {

namespace {

std::size_t DescriptorsInUse() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// A component of 200 bytes, repeated to make a node directory as deep as a test needs.
const std::string kLevel(200, 'd');

}  // namespace

struct NativeBackend::System {
  PosixFileSystem posix;
  std::size_t baseline = DescriptorsInUse();
  int depth = 0;

  // Removing a tree deeper than the longest path goes one level at a time.
  ~System() {
    for (; depth > 0; --depth) {
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        ::unlink(entry.path().c_str());
      }
      if (::chdir("..") != 0 || ::rmdir(kLevel.c_str()) != 0) return;
    }
  }
};

NativeBackend::NativeBackend() : system_(std::make_unique<System>()) {}
NativeBackend::~NativeBackend() = default;

const char* NativeBackend::Name() { return "Posix"; }

bool NativeBackend::OthersCanReadWhatItWrites() { return true; }

FileSystem& NativeBackend::fs() { return system_->posix; }

std::size_t NativeBackend::OpenHandles() const { return DescriptorsInUse() - system_->baseline; }

std::optional<std::string> NativeBackend::GoDeep(std::size_t length) {
  while (std::filesystem::current_path().string().size() <= length) {
    if (::mkdir(kLevel.c_str(), 0755) != 0 || ::chdir(kLevel.c_str()) != 0) {
      return std::string("a level deeper: ") + std::strerror(errno);
    }
    ++system_->depth;
  }
  return std::nullopt;
}

}  // namespace zephron::testing

#include "support/test_support.h"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zephron::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zephron-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make read-only files and directories; give back the rights so all can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  WriteFile(path_ / name, content);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(path_ / name); }

std::optional<std::string> Emulated() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    // Set for the tests of a cross build, from the emulator CMake runs them with.
    if (const char* emulator = std::getenv("ZEPHRON_EMULATOR"); emulator && *emulator) {
      return std::string("run under the emulator ") + emulator;
    }
    // Run by hand, say through binfmt: while this process reads its own system call, the
    // kernel names it by the emulator's number, not by this build's.
    std::ifstream in("/proc/self/syscall");
    long nr = -1;
    if (in >> nr && nr != SYS_read) {
      return "run under an emulator: the kernel sees system call " + std::to_string(nr) +
             " where this build reads with " + std::to_string(SYS_read);
    }
    return std::nullopt;
  }();
  return reason;
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace zephron::testing

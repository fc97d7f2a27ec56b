/*
 * Prepares and inspects real files through the standard library, not through the file system under
 * test, so its answers are independent of that layer. Relative names resolve against the process's
 * current directory.
 */
#include "support/native_backend.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zephron::testing {

void NativeBackend::Make(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << data;
  // Flushing here brings a failed write to light while the test can still report it.
  ASSERT_TRUE(out.flush()) << "cannot write " << name;
}

void NativeBackend::MakeDirectory(const std::string& name) {
  // False also when the directory already exists, so a repeated name fails the test.
  ASSERT_TRUE(std::filesystem::create_directory(name)) << name;
}

std::optional<std::string> NativeBackend::Content(const std::string& name) const {
  std::error_code error;
  // Missing names and directories give nullopt; an empty file gives an empty string.
  if (!std::filesystem::is_regular_file(name, error)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::uintmax_t> NativeBackend::Size(const std::string& name) const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  if (error) return std::nullopt;
  return size;
}

std::vector<std::string> NativeBackend::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zephron::testing

// Shared helpers: a failure seen as a value, a temporary directory, the example node and the
// bytes many tests expect. Running the program as a child is posix_child.h's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "files/file_table.h"
#include "files/item_reader.h"
#include "support/failure_hooks.h"

namespace zephron::testing {

// The failure number `statement` raised, or nullopt when it returned.
template <typename F>
std::optional<ErrorCode> FailureOf(F&& statement) {
  try {
    statement();
  } catch (const Raised& failure) {
    return failure.code;
  }
  return std::nullopt;
}

#define EXPECT_FAILS_WITH(statement, expected_code)             \
  EXPECT_EQ(::zephron::testing::FailureOf([&] { statement; }),  \
            std::optional<::zephron::ErrorCode>(expected_code)) \
      << #statement

// A fresh directory, removed with everything in it when the guard goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Changes the current directory for the guard's lifetime.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
// Everything left to read on `fd`, with plain read(2) calls (safe in a forked child).
std::string ReadAll(int fd);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// The report of a failure at the step `offset` (four hex digits), byte for byte.
std::string ReportLine(const std::string& text, const std::string& offset);
// The report of a run that finds no ZEPHRON.CFG, and the key prompt that may follow a report.
inline const std::string kMissingConfigReport =
    "\r\nFile not found in module ZEPHRON  at address 1000:0020\r\n";
inline const std::string kKeyPromptLine = "\r\nHit any key to return to system";

// The source tree, and the ready node directory it ships.
inline const std::filesystem::path kSourceDir = ZEPHRON_SOURCE_DIR;
inline const std::filesystem::path kExampleNode = kSourceDir / "examples" / "node";
// The bytes of one of the example node's input files.
std::string ExampleNodeFile(const std::string& name);
// Copies the example ZEPHRON.CFG and DOOR.SYS into `dir`.
void MakeValidNode(const std::filesystem::path& dir);

// The next item of the reader's request.
std::string NextItem(ItemReader& reader);

// How many files are open in `files`.
std::size_t OpenCount(FileTable& files);

// `bytes` through the line writer into the file open under `number`, with no line end.
void AppendText(FileTable& files, int number, const std::string& bytes);

// Every name the current directory of `fs` holds, in the order it shows them.
Condition ListNames(FileSystem& fs, std::vector<std::string>& names);

}  // namespace zephron::testing

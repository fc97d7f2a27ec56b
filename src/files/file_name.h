// Names of files: the checks a name must pass, its completion to the full path that tells two
// open files apart, the device form, and a name in a directory that differs in letter case alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace zephron {

// The longest name, as given, that the table accepts.
inline constexpr std::size_t kMaxNameLength = 129;

// True for "LPT1:" and the like: a colon fifth and a device word before it.
bool HasDeviceForm(std::string_view name);

// Equal with a to z taken as A to Z; every other byte as it is.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// What is wrong with a name as given, in one pass over it. Its syntax: more than
// kMaxNameLength bytes, a control byte or one of "+,;<=>[]|, or a component other than "."
// and ".." with more than one dot; else a * or ? in its last component. Only what the caller
// can control is checked, never the directory the program runs in.
enum class NameFault { None, Syntax, Wildcard };
NameFault FindNameFault(std::string_view name, const PathStyle& style);

// The current directory, asked of the file system once, and only when a name needs it.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(FileSystem& fs) : fs_(fs) {}
  const std::string& Path();

 private:
  FileSystem& fs_;
  std::optional<std::string> path_;
};

// The full path of `name`, which has no fault, in upper case, with empty and "."
// components dropped, so that two ways of writing one file's name compare equal.
std::string CompleteName(std::string_view name, const PathStyle& style,
                         CurrentDirectory& current_directory);

// Keeps, of the names shown to it, the first in byte order that differs from `name` in letter
// case alone: one name, however large the directory.
class OtherSpelling final : public NameVisitor {
 public:
  explicit OtherSpelling(const std::string& name) : name_(name) {}
  void Visit(std::string_view entry) override;
  const std::optional<std::string>& Found() const { return found_; }

 private:
  const std::string& name_;
  std::optional<std::string> found_;
};

}  // namespace zephron

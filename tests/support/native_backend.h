// The file layer of the system the tests are built for, in a fresh directory that is the
// current one while the backend lives, with what the file-system contract tests need to
// set files up and look at them from outside the layer. One implementation per system
// (posix_native_backend.cpp, win32_native_backend.cpp); the fake's twin is in the contract
// test itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "support/test_support.h"

namespace zephron::testing {

class NativeBackend {
 public:
  NativeBackend();
  ~NativeBackend();
  NativeBackend(const NativeBackend&) = delete;
  NativeBackend& operator=(const NativeBackend&) = delete;

  // "Posix", "Win32": the name the contract's cases run under.
  static const char* Name();
  // Whether a file the layer holds open for writing can be read by others meanwhile.
  static bool OthersCanReadWhatItWrites();

  FileSystem& fs();
  // Names are relative to the current directory, which may be deeper than any path the
  // system takes whole.
  void Make(const std::string& name, const std::string& data);
  void MakeDirectory(const std::string& name);
  // The file's bytes, or nullopt when there is no such file.
  std::optional<std::string> Content(const std::string& name) const;
  // Its length, also while nobody else may open it.
  std::optional<std::uintmax_t> Size(const std::string& name) const;
  // The current directory's names, sorted.
  std::vector<std::string> Names() const;
  // Handles of the layer's files held now, beyond what the process held at the start.
  std::size_t OpenHandles() const;
  // Makes the current directory deeper than `length` bytes of path; why not, where the
  // system cannot have a current directory that deep.
  std::optional<std::string> GoDeep(std::size_t length);

 private:
  struct System;  // the layer and its bookkeeping, per system
  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  std::unique_ptr<System> system_;
};

}  // namespace zephron::testing

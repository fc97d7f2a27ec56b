// The file-system seam on POSIX: open(2), read(2), write(2), ftruncate(2), close(2).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <unordered_map>

#include "files/file_system.h"

namespace zephron {

// The condition for an errno from open, read, ftruncate or close.
Condition ConditionFromErrno(int error);

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Condition OpenRead(const std::string& name, Handle& handle) override;
  Condition OpenWrite(const std::string& name, Handle& handle) override;
  Condition Create(const std::string& name, Handle& handle) override;
  Condition Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) override;
  Condition Write(Handle handle, const char* data, std::size_t size,
                  std::size_t& taken) override;
  Condition Truncate(Handle handle) override;
  Condition Close(Handle handle) override;
  bool IsDevice(Handle handle) override;
  Condition MakeRaw(Handle handle) override;
  PathStyle Paths() const override { return kPosixPaths; }
  std::string CurrentDirectory() override;
  Condition CurrentDirectoryNames(std::vector<std::string>& names) override;

 private:
  struct Open {
    mode_t mode = 0;
    dev_t device = 0;  // the device number, for a character device
    bool raw = false;  // made raw by MakeRaw: counts as a user of its terminal
  };
  // A terminal made raw under one or more handles, and its settings as found before the
  // first. They are put back when the last of those handles is closed: each handle saving
  // its own would have the second save the raw settings of the first.
  struct Terminal {
    struct termios found {};
    int users = 0;
  };
  Condition OpenAs(const std::string& name, int flags, Handle& handle);
  void Release(Handle handle, const Open& open);

  std::unordered_map<Handle, Open> open_;
  std::map<dev_t, Terminal> terminals_;
};

}  // namespace zephron

// The file-system seam on POSIX: open(2), read(2), write(2), ftruncate(2), close(2).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <unordered_map>

#include "files/file_system.h"
#include "platform/raw_mode_users.h"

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
  Condition OpenAs(const std::string& name, int flags, Handle& handle);
  void Release(Handle handle, const Open& open);

  std::unordered_map<Handle, Open> open_;
  RawModeUsers<dev_t, struct termios> terminals_;  // by device number
};

}  // namespace zephron

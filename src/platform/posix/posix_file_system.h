// The file-system seam on POSIX: open(2), read(2), write(2), ftruncate(2), close(2).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "files/file_system.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_reach.h"

namespace zephron {

// The condition for an errno from open, read, ftruncate or close.
Condition ConditionFromErrno(int error);

// The longest a file that is neither a stored file nor a terminal (a FIFO, a device) may keep
// the run waiting, in all, from its open: whoever planted it cannot hold the node.
inline constexpr std::chrono::milliseconds kLongestDeviceWait{3000};
// Such a file is read a block at a time.
inline constexpr std::size_t kStreamBlock = 512;

// What a stream's reads and writes need: when its time is up, and whether its end is real.
struct PosixStream {
  std::chrono::steady_clock::time_point deadline{};
  bool peer = false;  // the other end has been there: an empty read is the end
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(const PosixCalls& calls = SystemCalls()) : calls_(calls) {}
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Condition OpenRead(const std::string& name, Handle& handle) override;
  Condition OpenWrite(const std::string& name, Handle& handle) override;
  Condition Create(const std::string& name, Handle& handle) override;
  Condition Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) override;
  Condition Write(Handle handle, const char* data, std::size_t size, std::size_t& taken) override;
  Condition Truncate(Handle handle) override;
  Condition Close(Handle handle) override;
  bool IsDevice(Handle handle) override;
  Condition MakeRaw(Handle handle) override;
  const PathStyle& Paths() const override { return kPosixPaths; }
  std::string CurrentDirectory() override;
  Condition VisitCurrentDirectoryNames(NameVisitor& visitor) override;

 private:
  struct Open {
    mode_t mode = 0;
    dev_t device = 0;     // the device number, for a character device
    bool raw = false;     // made raw by MakeRaw, or raw already through another handle
    bool stream = false;  // neither a stored file nor a terminal: waited for within a bound
    PosixStream stream_state;
    std::string ahead;  // a stream's block read ahead, from `ahead_at` on
    std::size_t ahead_at = 0;
  };
  Condition OpenAs(const std::string& name, int flags, Handle& handle);
  void Release(Handle handle, const Open& open);

  const PosixCalls calls_;
  std::unordered_map<Handle, Open> open_;
  std::optional<MadeFile> made_;  // the last one, while this layer lives
};

}  // namespace zephron

// The file-system seam: the few operations the file table needs, with refusals reported
// as platform-neutral conditions. One implementation per system lives in src/platform; tests use
// tests/support/fake_file_system.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephron {

// Why the file system refused a call. The file table alone turns these into failure numbers.
enum class Condition {
  Ok,
  NotFound,         // the file does not exist
  PathNotFound,     // a directory on the path does not exist
  NoFreeHandle,     // the process or system has no handle left
  AccessDenied,     // refused for a reason the file system names (permissions, a directory)
  Refused,          // refused, and the file system gives no reason at all
  SharingConflict,  // refused: another user of the file holds it in a conflicting way
  LockConflict,     // refused: a lock on the file or a region of it
  DirectoryFull,    // refused at creation: the directory can take no further entry
  MediumFull,       // refused a transfer: the disk or a quota has no room left
  // Hardware conditions of the device.
  WriteProtected,
  UnitMissing,
  OutOfPaper,
  WriteFault,
  DeviceNotReady,
  DiskNotReady,
  UnknownMedia,
  HardwareFailure,  // data, seek, sector, read fault or general failure
  Other,            // anything with no counterpart above
};

using Handle = int;

// Is shown the names of a directory one at a time, and keeps what it needs of them.
class NameVisitor {
 public:
  virtual void Visit(std::string_view name) = 0;

 protected:
  ~NameVisitor() = default;
};

// How the system writes names: the file table completes and checks them by this alone.
struct PathStyle {
  char separator;               // the one a completed name is written with
  std::string_view separators;  // every byte that ends a component in a name: one or two
  bool drives;                  // "C:" before a name picks a drive; a path may start at a share
  bool letter_case;             // two spellings that differ in letter case name two files
};
inline constexpr PathStyle kPosixPaths{'/', "/", false, true};
inline constexpr PathStyle kWindowsPaths{'\\', "\\/", true, false};

// Every call that answers a Condition answers Ok on success, and on failure the condition
// that refused it, having changed nothing: a refused open or creation holds no handle and
// leaves `handle` as it was. No call raises or throws. The same contract
// cases run against every implementation (tests/files/file_system_contract_test.cpp).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Open an existing file, by exactly this name, for reading only / writing only.
  [[nodiscard]] virtual Condition OpenRead(const std::string& name, Handle& handle) = 0;
  [[nodiscard]] virtual Condition OpenWrite(const std::string& name, Handle& handle) = 0;
  // Create the file with normal attributes and length 0.
  [[nodiscard]] virtual Condition Create(const std::string& name, Handle& handle) = 0;
  // Up to `size` bytes at the file's position; `got` 0 is the end of the file.
  [[nodiscard]] virtual Condition Read(Handle handle, char* buffer, std::size_t size,
                                       std::size_t& got) = 0;
  // One write at the file's position. `taken` below `size` means the medium is full.
  [[nodiscard]] virtual Condition Write(Handle handle, const char* data, std::size_t size,
                                        std::size_t& taken) = 0;
  // Cut the file to length zero.
  [[nodiscard]] virtual Condition Truncate(Handle handle) = 0;
  // Give the handle back. The handle is gone afterwards, whatever the answer.
  [[nodiscard]] virtual Condition Close(Handle handle) = 0;
  // A character device or anything else that is not a stored file (a FIFO).
  virtual bool IsDevice(Handle handle) = 0;
  // Let bytes pass the device untranslated; put back as found at its Close.
  [[nodiscard]] virtual Condition MakeRaw(Handle handle) = 0;
  // How names are written here.
  virtual const PathStyle& Paths() const = 0;
  // The full path of the current directory.
  virtual std::string CurrentDirectory() = 0;
  // Shows `visitor` every name the current directory holds, for finding a name in another
  // letter case; the listing itself is not kept. A listing that fails reports why; it never
  // passes for an empty directory. Asked only where names have letter case: a system whose
  // names have none need not answer.
  [[nodiscard]] virtual Condition VisitCurrentDirectoryNames(NameVisitor&) {
    return Condition::Other;
  }
};

}  // namespace zephron

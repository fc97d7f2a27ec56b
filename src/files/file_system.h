// The file-system seam: the few operations the file table needs, each answering a condition
// that names no system. Each system implements it in src/platform; the tests use
// tests/support/fake_file_system.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephron {

// Why the file system refused a call. Only the file table turns these into failure numbers.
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

// Receives the names of a directory one at a time and keeps what it needs of them.
class NameVisitor {
 public:
  virtual void Visit(std::string_view name) = 0;

 protected:
  ~NameVisitor() = default;
};

// How the system writes names: the file table checks names and computes full paths by this
// alone.
struct PathStyle {
  char separator;               // the separator a full path is written with
  std::string_view separators;  // every byte that ends a component in a name: one or two
  bool drives;                  // "C:" before a name picks a drive; a path may start at a share
  bool letter_case;             // two names that differ in letter case alone name two files
};
inline constexpr PathStyle kPosixPaths{'/', "/", false, true};
inline constexpr PathStyle kWindowsPaths{'\\', "\\/", true, false};

// Every call that returns a Condition returns Ok on success. On failure it returns the
// condition that refused it and has changed nothing: a refused open or creation keeps no
// handle open and leaves `handle` as it was. No call raises or throws. The same contract
// cases run against every implementation (tests/files/file_system_contract_test.cpp).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the existing file of exactly this name for reading only / for writing only, at its
  // start; on success `handle` is the new handle.
  [[nodiscard]] virtual Condition OpenRead(const std::string& name, Handle& handle) = 0;
  [[nodiscard]] virtual Condition OpenWrite(const std::string& name, Handle& handle) = 0;
  // Creates the file with normal attributes and length 0; on success `handle` is a handle to
  // it, which the file table only closes.
  [[nodiscard]] virtual Condition Create(const std::string& name, Handle& handle) = 0;
  // Reads up to `size` bytes at the file's position into `buffer`; on success `got` is the
  // number read, 0 at the end of the file.
  [[nodiscard]] virtual Condition Read(Handle handle, char* buffer, std::size_t size,
                                       std::size_t& got) = 0;
  // Writes `size` bytes at the file's position, in one call. On success `taken` is the
  // number written; fewer than `size` means the medium is full.
  [[nodiscard]] virtual Condition Write(Handle handle, const char* data, std::size_t size,
                                        std::size_t& taken) = 0;
  // Truncates the file to length 0.
  [[nodiscard]] virtual Condition Truncate(Handle handle) = 0;
  // Closes the handle. The handle is closed afterwards whatever the answer, and is never
  // closed again.
  [[nodiscard]] virtual Condition Close(Handle handle) = 0;
  // True for a character device or anything else that is not a stored file (a FIFO).
  virtual bool IsDevice(Handle handle) = 0;
  // Sets the device to pass bytes both ways untranslated (raw mode), where the system would
  // translate them; Close sets it back as it was found.
  [[nodiscard]] virtual Condition MakeRaw(Handle handle) = 0;
  // How this system writes names.
  virtual const PathStyle& Paths() const = 0;
  // Returns the full path of the current directory.
  virtual std::string CurrentDirectory() = 0;
  // Passes every name the current directory holds to `visitor`, to find a name in another
  // letter case; the listing itself is not kept. A listing that fails returns why, and is
  // never taken for an empty directory. Called only where names have letter case: a system
  // whose names have none need not implement it.
  [[nodiscard]] virtual Condition VisitCurrentDirectoryNames(NameVisitor&) {
    return Condition::Other;
  }
};

}  // namespace zephron

#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "platform/posix/posix_path_walker.h"
#include "platform/posix/posix_terminal_guard.h"

namespace zephron {

// A 32-bit build with 32-bit file offsets and inode numbers cannot list a directory of a large
// file system: readdir fails with EOVERFLOW, and the letter-case rule finds nothing. The whole
// build is compiled with the definitions that widen them (and time_t).
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(std::time_t) == 8,
              "file offsets, inode numbers and times must be 64 bits wide");

namespace {

struct ErrnoRow {
  int error;
  Condition condition;
};

// errno to condition, for every call of the seam. A write that runs out of room is told
// apart in Write itself: it comes back as a short count, which the file table reads as a
// full medium.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, Condition::NotFound},
    {ENOTDIR, Condition::PathNotFound},  // a file stands where a directory should
    {ENAMETOOLONG, Condition::PathNotFound},
    {EMFILE, Condition::NoFreeHandle},
    {ENFILE, Condition::NoFreeHandle},
    {EACCES, Condition::AccessDenied},
    {EPERM, Condition::AccessDenied},
    {EISDIR, Condition::AccessDenied},
    {ETXTBSY, Condition::SharingConflict},
    {EBUSY, Condition::SharingConflict},
    {EAGAIN, Condition::LockConflict},
    {EDEADLK, Condition::LockConflict},
    {ENOLCK, Condition::LockConflict},
    {EROFS, Condition::WriteProtected},
    {ENXIO, Condition::UnitMissing},
    {ENODEV, Condition::UnitMissing},
    {ENOSPC, Condition::DirectoryFull},  // at every call but a write (IsFullMedium)
    {EDQUOT, Condition::DirectoryFull},
    {ENOMEDIUM, Condition::DiskNotReady},
    {EMEDIUMTYPE, Condition::UnknownMedia},
    {EIO, Condition::HardwareFailure},
};

bool IsFullMedium(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

Condition ConditionFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.condition;
  }
  return Condition::Other;
}

namespace {

Condition OpenDescriptor(const PosixCalls& calls, const std::string& name, int flags, int& fd,
                         LastStep& last) {
  fd = OpenWalking(name, flags, last, calls);
  return fd < 0 ? ConditionFromErrno(errno) : Condition::Ok;
}

// Waits until `fd` is ready for `events` or `deadline` has passed.
bool WaitReady(const PosixCalls& calls, int fd, short events,
               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = calls.poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;  // a hang-up counts: the read or write then says what it is
  }
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  // Each is taken out of the table before its release, which looks for the others still open.
  while (!open_.empty()) {
    const auto it = open_.begin();
    const Handle handle = it->first;
    const Open open = std::move(it->second);
    open_.erase(it);
    Release(handle, open);
    calls_.close(handle);
  }
}

// Several handles may have one terminal raw (the table may open it under several numbers,
// though a run never does): the terminal record holds its settings as found under one of them,
// and they are put back when the last of them is closed.
void PosixFileSystem::Release(Handle handle, const Open& open) {
  if (!open.raw) return;
  for (const auto& [other, entry] : open_) {
    if (other != handle && entry.raw && entry.device == open.device) {
      MoveSettings(handle, other);
      return;
    }
  }
  if (const struct termios* found = SettingsFound(handle)) {
    SettingsRestoring(handle);
    calls_.tcsetattr(handle, TCSANOW, found);
    SettingsReleased(handle);
  }
}

// Every open is made without waiting, so a FIFO or a leased file cannot hold the run at the
// open; what is reached is then judged by what it is.
Condition PosixFileSystem::OpenAs(const std::string& name, int flags, Handle& handle) {
  int fd;
  Reach reach(made_, calls_);
  if (const Condition opened = OpenDescriptor(calls_, name, flags, fd, reach);
      opened != Condition::Ok) {
    return opened;
  }
  const struct stat& st = reach.st;
  Open open;
  open.mode = st.st_mode;
  open.device = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
  if (!S_ISREG(st.st_mode)) {
    if (calls_.isatty(fd)) {
      // A terminal is read and written as the sysop who linked it expects: waiting for him.
      const int status = calls_.get_status_flags(fd);
      if (status < 0 || calls_.set_status_flags(fd, status & ~O_NONBLOCK) != 0) {
        const Condition refused = ConditionFromErrno(errno);
        calls_.close(fd);
        return refused;
      }
    } else {
      open.stream = true;
      open.stream_state.deadline = std::chrono::steady_clock::now() + kLongestDeviceWait;
      open.stream_state.peer = !S_ISFIFO(st.st_mode);
    }
  }
  open_[fd] = std::move(open);
  handle = fd;
  return Condition::Ok;
}

Condition PosixFileSystem::OpenRead(const std::string& name, Handle& handle) {
  return OpenAs(name, O_RDONLY, handle);
}

Condition PosixFileSystem::OpenWrite(const std::string& name, Handle& handle) {
  return OpenAs(name, O_WRONLY, handle);
}

// The handle of a creation is only closed again, so it is not asked what it is.
Condition PosixFileSystem::Create(const std::string& name, Handle& handle) {
  int fd;
  Reach reach(made_, calls_);
  if (const Condition opened = OpenDescriptor(calls_, name, O_WRONLY | O_CREAT, fd, reach);
      opened != Condition::Ok) {
    return opened;
  }
  open_[fd].mode = S_IFREG;
  handle = fd;
  return Condition::Ok;
}

namespace {

// One read. A stream with nothing yet is waited for, no longer than its time allows; so is a
// FIFO that no writer has opened yet, which reads as ended until one comes.
Condition ReadSome(const PosixCalls& calls, int fd, char* buffer, std::size_t size,
                   PosixStream* stream, std::size_t& got) {
  for (;;) {
    const ssize_t n = calls.read(fd, buffer, size);
    if (n > 0 || (n == 0 && (stream == nullptr || stream->peer))) {
      if (stream != nullptr) stream->peer = true;
      got = static_cast<std::size_t>(n);
      return Condition::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && ((errno != EAGAIN && errno != EWOULDBLOCK) || stream == nullptr)) {
      return ConditionFromErrno(errno);
    }
    if (!WaitReady(calls, fd, POLLIN, stream->deadline)) return Condition::DeviceNotReady;
    // Bytes came, or a writer came and went: from now on an empty read is the end.
    if (n == 0) stream->peer = true;
  }
}

}  // namespace

Condition PosixFileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.stream) {
    return ReadSome(calls_, handle, buffer, size, nullptr, got);
  }
  // A stream is asked for a block at a time, however few bytes the caller takes of it.
  Open& open = it->second;
  if (open.ahead_at == open.ahead.size()) {
    open.ahead.resize(kStreamBlock);
    std::size_t filled = 0;
    const Condition read =
        ReadSome(calls_, handle, open.ahead.data(), open.ahead.size(), &open.stream_state, filled);
    open.ahead.resize(read == Condition::Ok ? filled : 0);
    open.ahead_at = 0;
    if (read != Condition::Ok) return read;
  }
  got = std::min(size, open.ahead.size() - open.ahead_at);
  std::copy_n(open.ahead.data() + open.ahead_at, got, buffer);
  open.ahead_at += got;
  return Condition::Ok;
}

Condition PosixFileSystem::Write(Handle handle, const char* data, std::size_t size,
                                 std::size_t& taken) {
  auto it = open_.find(handle);
  const std::chrono::steady_clock::time_point* deadline =
      it != open_.end() && it->second.stream ? &it->second.stream_state.deadline : nullptr;
  taken = 0;
  while (taken < size) {
    const ssize_t n = calls_.write(handle, data + taken, size - taken);
    if (n >= 0) {
      taken += static_cast<std::size_t>(n);
      if (deadline == nullptr || n == 0) break;  // a short count: the medium is full
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline != nullptr) {
      if (!WaitReady(calls_, handle, POLLOUT, *deadline)) return Condition::DeviceNotReady;
      continue;
    }
    if (IsFullMedium(errno)) return Condition::Ok;
    return ConditionFromErrno(errno);
  }
  return Condition::Ok;
}

Condition PosixFileSystem::Truncate(Handle handle) {
  int rc;
  do {
    rc = calls_.ftruncate(handle, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Condition::Ok : ConditionFromErrno(errno);
}

Condition PosixFileSystem::Close(Handle handle) {
  auto it = open_.find(handle);
  if (it != open_.end()) {
    Release(handle, it->second);
    open_.erase(it);
  }
  // Linux releases the descriptor even when close reports EINTR, so it is never retried. No
  // room here is the medium's (a file server may only find it at the close), not the
  // directory's as at an open.
  if (calls_.close(handle) != 0 && errno != EINTR) {
    return IsFullMedium(errno) ? Condition::MediumFull : ConditionFromErrno(errno);
  }
  return Condition::Ok;
}

bool PosixFileSystem::IsDevice(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return false;
  return !S_ISREG(it->second.mode);
}

Condition PosixFileSystem::MakeRaw(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end() || it->second.raw || !calls_.isatty(handle)) return Condition::Ok;
  Open& open = it->second;
  for (const auto& [other, entry] : open_) {
    if (other != handle && entry.raw && entry.device == open.device) {
      // Raw already, through another handle, which keeps what it had before.
      open.raw = true;
      return Condition::Ok;
    }
  }
  struct termios found {};
  if (calls_.tcgetattr(handle, &found) != 0) return ConditionFromErrno(errno);
  struct termios raw = found;
  ::cfmakeraw(&raw);  // bytes pass both ways untranslated
  // Recorded before the change, so that a signal at any point puts back what was found. A
  // terminal that cannot be recorded is not changed.
  if (!GuardSettings(handle, found, raw)) return Condition::NoFreeHandle;
  open.raw = true;
  if (calls_.tcsetattr(handle, TCSANOW, &raw) != 0) {
    const int error = errno;
    SettingsReleased(handle);
    open.raw = false;
    return ConditionFromErrno(error);
  }
  return Condition::Ok;
}

std::string PosixFileSystem::CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (calls_.getcwd(path.data(), path.size()) != nullptr) {
      path.resize(path.find('\0'));
      return path;
    }
    if (errno != ERANGE || path.size() > (std::size_t{1} << 20)) return ".";
    path.resize(path.size() * 2);
  }
}

Condition PosixFileSystem::VisitCurrentDirectoryNames(NameVisitor& visitor) {
  DIR* dir = calls_.opendir(".");
  if (dir == nullptr) return ConditionFromErrno(errno);
  // readdir gives no other sign of a failure than errno set behind a null.
  for (;;) {
    errno = 0;
    const struct dirent* entry = calls_.readdir(dir);
    if (entry == nullptr) break;
    visitor.Visit(entry->d_name);
  }
  const int error = errno;
  calls_.closedir(dir);
  return error == 0 ? Condition::Ok : ConditionFromErrno(error);
}

}  // namespace zephron

#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/posix/posix_changed_terminals.h"
#include "platform/posix/posix_terminal_guard.h"

namespace zephron {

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

// Links followed for one name at most; one more counts as a loop, as the kernel's own limit.
constexpr int kMostLinks = 8;

int OpenAt(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool TrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Nobody but this user or root can rename or replace what the directory holds: it is theirs,
// and others may not write to it, or only as in a sticky directory, where each may move only
// his own entries.
bool TrustedDirectory(int dir) {
  struct stat st {};
  if (::fstatat(dir, "", &st, AT_EMPTY_PATH) != 0) return false;
  return TrustedOwner(st.st_uid) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The text of the link open as `link`.
std::optional<std::string> LinkText(int link) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) >= text.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A directory gone from under the run (the node directory deleted) is a missing path.
bool Deleted(int dir) {
  struct stat st {};
  return ::fstatat(dir, "", &st, AT_EMPTY_PATH) == 0 && st.st_nlink == 0;
}

// Resolves a name one component at a time and never lets the system follow a link: each one
// met is judged first, with the directory it sits in, and its text read from the very link
// that was judged. Directories on the way are held open, so nothing renamed behind the walk
// changes where it is.
class Walk {
 public:
  ~Walk() { Leave(); }
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  Condition Open(std::string rest, int flags, int& fd) {
    if (!Start(rest)) return ConditionFromErrno(errno);
    int changes = 0;
    for (;;) {
      const std::size_t slash = rest.find('/');
      std::string part = rest.substr(0, slash);
      std::string after;
      if (const std::size_t next = rest.find_first_not_of('/', slash); next != std::string::npos) {
        after = rest.substr(next);
      }
      if (part.empty()) part.assign(1, '.');  // the name ends at a directory
      const bool last = after.empty();
      if (part == "." && !last) {
        rest = after;
        continue;
      }
      const int got =
          OpenAt(dir_, part.c_str(),
                 last ? flags | O_NOFOLLOW | O_NONBLOCK : O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (got >= 0) {
        if (last) {
          fd = got;
          return Condition::Ok;
        }
        Enter(got);
        rest = after;
        continue;
      }
      const int error = errno;
      // A link answers ELOOP at the last component and ENOTDIR on the way, as a file does.
      if (error == ELOOP || (error == ENOTDIR && !last)) {
        std::optional<std::string> text;
        const Condition judged = Judge(part, text);
        if (judged != Condition::Ok) return judged;
        if (!text) {
          // No link: a file on the way, or the name changed under the walk.
          if (error == ENOTDIR) return Condition::PathNotFound;
          if (++changes >= 3) return Condition::AccessDenied;
          continue;
        }
        if (++links_ > kMostLinks) return Condition::Other;  // round in a loop
        if (text->empty()) return Condition::NotFound;
        if (!last) {
          text->push_back('/');
          text->append(after);
        }
        rest = std::move(*text);
        if (!Start(rest)) return ConditionFromErrno(errno);
        continue;
      }
      if (error == ENOENT) {
        // With O_CREAT only a missing directory answers so; a file to be written that is
        // missing is created next, which tells a removed directory apart without a call more.
        if (!last || (flags & O_CREAT) != 0) return Condition::PathNotFound;
        if ((flags & O_ACCMODE) == O_RDONLY && Deleted(dir_)) return Condition::PathNotFound;
        return Condition::NotFound;
      }
      if (error == ENOTDIR) return Condition::PathNotFound;
      return ConditionFromErrno(error);
    }
  }

 private:
  // Whether the link `part` in the current directory may be followed; its text when it is one.
  Condition Judge(const std::string& part, std::optional<std::string>& text) {
    const int link = OpenAt(dir_, part.c_str(), O_PATH | O_NOFOLLOW);
    if (link < 0) return errno == ENOENT ? Condition::Ok : ConditionFromErrno(errno);
    Condition outcome = Condition::Ok;
    struct stat st {};
    if (::fstat(link, &st) != 0) {
      outcome = ConditionFromErrno(errno);
    } else if (S_ISLNK(st.st_mode)) {
      // A link of another user, or one in a directory where others could have put it, under
      // this name or under another, is not followed.
      if (!TrustedOwner(st.st_uid) || !TrustedDirectory(dir_)) {
        outcome = Condition::AccessDenied;
      } else if (!(text = LinkText(link))) {
        outcome = ConditionFromErrno(errno);
      }
    }
    ::close(link);
    return outcome;
  }

  // A name from the root starts there; any other where the walk stands.
  bool Start(std::string& path) {
    if (path.empty() || path.front() != '/') return true;
    path.erase(0, path.find_first_not_of('/'));
    if (path.empty()) path.assign(1, '.');
    return Enter(OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
  }

  bool Enter(int dir) {
    if (dir < 0) return false;
    Leave();
    dir_ = dir;
    return true;
  }
  void Leave() {
    if (dir_ != AT_FDCWD) ::close(dir_);
    dir_ = AT_FDCWD;
  }

  int dir_ = AT_FDCWD;
  int links_ = 0;
};

Condition OpenDescriptor(const std::string& name, int flags, int& fd) {
  Walk walk;
  return walk.Open(name, flags, fd);
}

// Waits until `fd` is ready for `events` or `deadline` has passed.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;  // a hang-up counts: the read or write then says what it is
  }
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, open] : open_) {
    Release(handle, open);
    ::close(handle);
  }
}

void PosixFileSystem::Release(Handle handle, const Open& open) {
  if (!open.raw) return;
  Terminal found;
  if (terminals_.Remove(open.device, found)) {
    ::tcsetattr(handle, TCSANOW, &found.found);
    ForgetChangedTerminal(found.noted);
    return;
  }
  Terminal* terminal = terminals_.Found(open.device);
  if (terminal == nullptr || terminal->noted != handle) return;
  // The signal handlers put it back through another of its handles from now on.
  ForgetChangedTerminal(handle);
  for (const auto& [other, entry] : open_) {
    if (other != handle && entry.raw && entry.device == open.device &&
        NoteChangedTerminal(other, terminal->found, terminal->raw)) {
      terminal->noted = other;
      break;
    }
  }
}

// Every open is made without waiting, so a FIFO or a leased file cannot hold the run at the
// open; what is reached is then judged by what it is.
Condition PosixFileSystem::OpenAs(const std::string& name, int flags, Handle& handle) {
  int fd;
  if (const Condition opened = OpenDescriptor(name, flags, fd); opened != Condition::Ok) {
    return opened;
  }
  struct stat st {};
  Condition refused = Condition::Ok;
  if (::fstat(fd, &st) != 0) {
    refused = ConditionFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    refused = Condition::AccessDenied;  // it opens for reading, but it is no file to read
  } else if (st.st_nlink > 1) {
    // A second name may have been made by someone who could not read or write the file.
    refused = Condition::AccessDenied;
  }
  Open open;
  open.mode = st.st_mode;
  open.device = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
  if (refused == Condition::Ok && !S_ISREG(st.st_mode)) {
    if (::isatty(fd)) {
      // A terminal is read and written as the sysop who linked it expects: waiting for him.
      const int status = ::fcntl(fd, F_GETFL);
      if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        refused = ConditionFromErrno(errno);
      }
    } else {
      open.stream = true;
      open.stream_state.deadline = std::chrono::steady_clock::now() + kLongestDeviceWait;
      open.stream_state.peer = !S_ISFIFO(st.st_mode);
    }
  }
  if (refused != Condition::Ok) {
    ::close(fd);
    return refused;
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
  if (const Condition opened = OpenDescriptor(name, O_WRONLY | O_CREAT, fd);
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
Condition ReadSome(int fd, char* buffer, std::size_t size, PosixStream* stream, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0 || (n == 0 && (stream == nullptr || stream->peer))) {
      if (stream != nullptr) stream->peer = true;
      got = static_cast<std::size_t>(n);
      return Condition::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && ((errno != EAGAIN && errno != EWOULDBLOCK) || stream == nullptr)) {
      return ConditionFromErrno(errno);
    }
    if (!WaitReady(fd, POLLIN, stream->deadline)) return Condition::DeviceNotReady;
    // Bytes came, or a writer came and went: from now on an empty read is the end.
    if (n == 0) stream->peer = true;
  }
}

}  // namespace

Condition PosixFileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.stream) {
    return ReadSome(handle, buffer, size, nullptr, got);
  }
  // A stream is asked for a block at a time, however few bytes the caller takes of it.
  Open& open = it->second;
  if (open.ahead_at == open.ahead.size()) {
    open.ahead.resize(kStreamBlock);
    std::size_t filled = 0;
    const Condition read =
        ReadSome(handle, open.ahead.data(), open.ahead.size(), &open.stream_state, filled);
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
    const ssize_t n = ::write(handle, data + taken, size - taken);
    if (n >= 0) {
      taken += static_cast<std::size_t>(n);
      if (deadline == nullptr || n == 0) break;  // a short count: the medium is full
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline != nullptr) {
      if (!WaitReady(handle, POLLOUT, *deadline)) return Condition::DeviceNotReady;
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
    rc = ::ftruncate(handle, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Condition::Ok : ConditionFromErrno(errno);
}

Condition PosixFileSystem::Close(Handle handle) {
  auto it = open_.find(handle);
  if (it != open_.end()) {
    Release(handle, it->second);
    open_.erase(it);
  }
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (::close(handle) != 0 && errno != EINTR) return ConditionFromErrno(errno);
  return Condition::Ok;
}

bool PosixFileSystem::IsDevice(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return false;
  return !S_ISREG(it->second.mode);
}

Condition PosixFileSystem::MakeRaw(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end() || it->second.raw || !::isatty(handle)) return Condition::Ok;
  Terminal terminal;
  if (terminals_.Found(it->second.device) == nullptr) {
    int rc = ::tcgetattr(handle, &terminal.found);
    if (rc == 0) {
      terminal.raw = terminal.found;
      ::cfmakeraw(&terminal.raw);  // bytes pass both ways untranslated
      // Noted before the change, so that a signal at any point puts back what was found.
      if (NoteChangedTerminal(handle, terminal.found, terminal.raw)) {
        terminal.noted = handle;
        CatchSignalsThatEndTheRun();
      }
      rc = ::tcsetattr(handle, TCSANOW, &terminal.raw);
      if (rc != 0) ForgetChangedTerminal(handle);
    }
    if (rc != 0) return ConditionFromErrno(errno);
  }
  terminals_.Add(it->second.device, terminal);
  it->second.raw = true;
  return Condition::Ok;
}

std::string PosixFileSystem::CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size()) != nullptr) {
      path.resize(path.find('\0'));
      return path;
    }
    if (errno != ERANGE || path.size() > (std::size_t{1} << 20)) return ".";
    path.resize(path.size() * 2);
  }
}

Condition PosixFileSystem::VisitCurrentDirectoryNames(NameVisitor& visitor) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return ConditionFromErrno(errno);
  // readdir gives no other sign of a failure than errno set behind a null.
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    visitor.Visit(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  return error == 0 ? Condition::Ok : ConditionFromErrno(error);
}

}  // namespace zephron

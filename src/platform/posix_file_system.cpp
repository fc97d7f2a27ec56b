#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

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
    {ENOSPC, Condition::DirectoryFull},  // at an open or creation: no room for the entry
    {EDQUOT, Condition::DirectoryFull},
    {ENOMEDIUM, Condition::DiskNotReady},
    {EMEDIUMTYPE, Condition::UnknownMedia},
    {EIO, Condition::HardwareFailure},
};

bool IsFullMedium(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A link's target as a name from here: a relative one starts in the directory that holds the
// link, as the kernel takes it.
std::string Resolved(const std::string& link_name, const std::string& target) {
  if (!target.empty() && target.front() == '/') return target;
  const std::size_t slash = link_name.rfind('/');
  return slash == std::string::npos ? target : link_name.substr(0, slash + 1) + target;
}

// The text of the link at `name` (or, with `name` empty, of the link `at` itself).
std::optional<std::string> LinkText(int at, const char* name) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(at, name, text.data(), text.size());
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) >= text.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A missing file and a missing directory both come back as ENOENT. Behind a followed link,
// the target may be a further link, or a chain of them, that ends in the missing directory.
bool ParentDirectoryMissing(std::string name, bool through_links) {
  for (int hops = 0; hops < 40; ++hops) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash != 0) {
      struct stat st {};
      if (::stat(name.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    }
    if (!through_links) return false;
    const std::optional<std::string> target = LinkText(AT_FDCWD, name.c_str());
    if (!target) return false;
    name = Resolved(name, *target);
  }
  return false;
}

}  // namespace

Condition ConditionFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.condition;
  }
  return Condition::Other;
}

namespace {

int Open(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Condition Refusal(const std::string& name, int error, bool through_links) {
  if (error == ENOENT && ParentDirectoryMissing(name, through_links)) {
    return Condition::PathNotFound;
  }
  return ConditionFromErrno(error);
}

// A link whose owner is neither this user nor root may have been planted by whoever can
// write to the node directory: it is not followed.
bool Trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The name was a link at the first open. It is followed if it is trusted; its text is read
// from the very link whose owner was checked, and a link cannot be changed, only replaced,
// so nothing can swap it between the check and the open. Nullopt: it is a link no more.
std::optional<Condition> FollowLink(const std::string& name, int flags, int& fd) {
  const int link = Open(name, O_PATH | O_NOFOLLOW);
  if (link < 0) return ConditionFromErrno(errno);
  std::optional<Condition> outcome;
  struct stat st {};
  if (::fstat(link, &st) != 0) {
    outcome = ConditionFromErrno(errno);
  } else if (!S_ISLNK(st.st_mode)) {
    outcome = std::nullopt;
  } else if (!Trusted(st.st_uid)) {
    outcome = Condition::AccessDenied;
  } else if (const std::optional<std::string> target = LinkText(link, ""); !target) {
    outcome = ConditionFromErrno(errno);
  } else {
    const std::string resolved = Resolved(name, *target);
    fd = Open(resolved, flags);
    outcome = fd >= 0 ? Condition::Ok : Refusal(resolved, errno, true);
  }
  ::close(link);
  return outcome;
}

// Opens `name`, or what a trusted link at `name` leads to. A name that is no link costs the
// one open, as before: only a link is looked at further.
Condition OpenDescriptor(const std::string& name, int flags, int& fd) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = Open(name, flags | O_NOFOLLOW);
    if (fd >= 0) return Condition::Ok;
    // ELOOP under O_NOFOLLOW: the last component is a link.
    if (errno != ELOOP) return Refusal(name, errno, false);
    if (const std::optional<Condition> followed = FollowLink(name, flags, fd)) return *followed;
  }
  return Condition::AccessDenied;  // a name that keeps changing between link and file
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
  struct termios found {};
  if (terminals_.Remove(open.device, found)) ::tcsetattr(handle, TCSANOW, &found);
}

Condition PosixFileSystem::OpenAs(const std::string& name, int flags, Handle& handle) {
  int fd;
  if (const Condition opened = OpenDescriptor(name, flags, fd); opened != Condition::Ok) {
    return opened;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return ConditionFromErrno(error);
  }
  // A directory opens for reading here, but it is no file to read.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Condition::AccessDenied;
  }
  open_[fd] = Open{st.st_mode, S_ISCHR(st.st_mode) ? st.st_rdev : 0, false};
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
  open_[fd] = Open{S_IFREG, 0, false};
  handle = fd;
  return Condition::Ok;
}

Condition PosixFileSystem::Read(Handle handle, char* buffer, std::size_t size,
                                std::size_t& got) {
  ssize_t n;
  do {
    n = ::read(handle, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ConditionFromErrno(errno);
  got = static_cast<std::size_t>(n);
  return Condition::Ok;
}

Condition PosixFileSystem::Write(Handle handle, const char* data, std::size_t size,
                                 std::size_t& taken) {
  ssize_t n;
  do {
    n = ::write(handle, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (IsFullMedium(errno)) {
      taken = 0;
      return Condition::Ok;
    }
    return ConditionFromErrno(errno);
  }
  taken = static_cast<std::size_t>(n);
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
  struct termios found {};
  if (terminals_.Found(it->second.device) == nullptr) {
    int rc = ::tcgetattr(handle, &found);
    if (rc == 0) {
      struct termios raw = found;
      ::cfmakeraw(&raw);  // bytes pass both ways untranslated
      rc = ::tcsetattr(handle, TCSANOW, &raw);
    }
    if (rc != 0) return ConditionFromErrno(errno);
  }
  terminals_.Add(it->second.device, found);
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

Condition PosixFileSystem::CurrentDirectoryNames(std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return ConditionFromErrno(errno);
  // readdir gives no other sign of a failure than errno set behind a null.
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  return error == 0 ? Condition::Ok : ConditionFromErrno(error);
}

}  // namespace zephron

#include "platform/posix/posix_reach.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/posix_file_rule.h"

namespace zephron {

namespace {

// The access ACL of the file open as `fd` into `acl`: 0, or the errno of a read that failed.
// A file system without ACLs, or a file without one, leaves `acl` empty, as the mode then
// says everything. An O_PATH descriptor (`by_path`) takes no attribute calls of its own: it is
// read through /proc, which the kernel resolves to the very file it holds; the current
// directory by its name ".".
int ReadAcl(const PosixCalls& calls, int fd, bool by_path, std::vector<AclEntry>& acl) {
  acl.clear();
  char path[32];
  if (by_path) {
    if (fd == AT_FDCWD) {
      std::snprintf(path, sizeof path, ".");
    } else {
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
  }
  std::vector<unsigned char> value(512);
  for (;;) {
    const ssize_t n = by_path
                          ? calls.getxattr(path, kAccessAclAttribute, value.data(), value.size())
                          : calls.fgetxattr(fd, kAccessAclAttribute, value.data(), value.size());
    if (n >= 0) {
      std::optional<std::vector<AclEntry>> parsed =
          ParseAcl(value.data(), static_cast<std::size_t>(n));
      // One the kernel could not have written is nothing to judge by: refused.
      if (!parsed) return EACCES;
      acl = std::move(*parsed);
      return 0;
    }
    if (errno == ENODATA || errno == EOPNOTSUPP) return 0;  // no ACL: not a failure
    if (errno == EINTR) continue;
    if (errno != ERANGE || value.size() >= (std::size_t{1} << 17)) return errno;
    value.resize(value.size() * 4);
  }
}

// The directory open as `dir` (O_PATH, or the current one), its ACL read where it can change
// who writes it. 0, or the errno of what could not be read.
int DescribeDirectory(const PosixCalls& calls, int dir, Inode& holder) {
  struct stat st {};
  if (calls.fstatat(dir, "", &st, AT_EMPTY_PATH) != 0) return errno;
  holder = FromStatus(st);
  if (!GroupBitsMayWrite(st.st_mode)) return 0;
  int error = ReadAcl(calls, dir, /*by_path=*/true, holder.acl);
  if (error == ENOENT && dir != AT_FDCWD) {
    // No /proc (a chroot): a directory the run may list is read through a descriptor of its
    // own; one it may not list stays unjudged, which refuses the file.
    const int listed = OpenAt(dir, ".", O_RDONLY | O_DIRECTORY, calls);
    if (listed < 0) return errno;
    error = ReadAcl(calls, listed, /*by_path=*/false, holder.acl);
    calls.close(listed);
  }
  return error;
}

// 0 when each user who may write `holder` holds `want` on the file open as `fd` (`st` its
// status), EACCES when one does not, or the errno of an ACL that could not be read: a file
// that cannot be judged is refused, never taken as open to all.
int JudgeByWriters(const PosixCalls& calls, const Inode& holder, int fd, bool by_path,
                   const struct stat& st, unsigned want) {
  const uid_t door = ::geteuid();
  if (Writers(holder, door).empty()) return 0;
  Inode file = FromStatus(st);
  if (const int error = ReadAcl(calls, fd, by_path, file.acl); error != 0) return error;
  return EachWriterMay(holder, file, want, door) ? 0 : EACCES;
}

// Random names, so that no one who may write the directory can take the next one first.
constexpr int kTemporaryNameTries = 8;

// "." and 16 hex digits from the kernel's random source; where it has none (Linux before
// 3.17), from the clock and the process, which are harder to guess than a count. A guessed
// name can only be taken first, which O_EXCL refuses: no one's file is opened by it.
std::string TemporaryTail(const PosixCalls& calls) {
  std::uint64_t random = 0;
  if (calls.getrandom(&random, sizeof random, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof random)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    random = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
             static_cast<std::uint64_t>(now.tv_sec) ^
             (static_cast<std::uint64_t>(::getpid()) << 44);
  }
  char tail[20];
  std::snprintf(tail, sizeof tail, ".%016llx", static_cast<unsigned long long>(random));
  return tail;
}

}  // namespace

int Reach::Open(int dir, const char* name, int flags, int reached) {
  if ((flags & O_ACCMODE) == O_RDONLY) return OpenToRead(dir, name, flags, reached);
  if (reached >= 0) return OpenToWrite(dir, name, flags & ~O_CREAT, reached);
  // Only a file this call makes is opened with O_CREAT: one that is there is judged first.
  const int fd = OpenAt(dir, name, flags | O_EXCL | O_NOFOLLOW, calls_);
  // A file whose status cannot be read is not recorded as the layer's own: the next open for
  // writing judges it as anyone's, which fails closed.
  if (fd >= 0 && calls_.fstat(fd, &st) == 0) Note();
  return fd;
}

int Reach::Adopt(int fd) {
  int refused = calls_.fstat(fd, &st) != 0 ? errno : RefusedAnyway(st.st_mode, st.st_nlink);
  if (refused == 0) return fd;
  calls_.close(fd);
  errno = refused;
  return -1;
}

int Reach::OpenToRead(int dir, const char* name, int flags, int reached) {
  const int fd = OpenJudged(reached, dir, name, flags, /*by_name=*/true, calls_);
  if (fd < 0) return -1;
  int refused = calls_.fstat(fd, &st) != 0 ? errno : RefusedAnyway(st.st_mode, st.st_nlink);
  Inode holder{};
  if (refused == 0) refused = DescribeDirectory(calls_, dir, holder);
  if (refused == 0) refused = JudgeByWriters(calls_, holder, fd, /*by_path=*/false, st, kMayRead);
  if (refused == 0) return fd;
  calls_.close(fd);
  errno = refused;
  return -1;
}

// The file judged is the one opened, through the descriptor that judged it, whoever may put
// another file at the name meanwhile.
int Reach::OpenToWrite(int dir, const char* name, int flags, int reached) {
  Inode holder{};
  if (const int error = DescribeDirectory(calls_, dir, holder); error != 0) {
    errno = error;
    return -1;
  }
  const bool only_ours = OnlyTrustedMayChange(holder, ::geteuid());
  int refused = calls_.fstat(reached, &st) != 0 ? errno : RefusedAnyway(st.st_mode, st.st_nlink);
  bool replace = false;
  if (refused == 0 && !only_ours && !OurOwn(st) &&
      JudgeByWriters(calls_, holder, reached, /*by_path=*/true, st, kMayWrite) != 0) {
    // One of them could not write it himself, or its ACL cannot be read (no /proc): he may
    // only have it replaced, as he could delete it. A FIFO or a device stays the sysop's to
    // put right.
    if (S_ISREG(st.st_mode)) {
      replace = true;
    } else {
      refused = EACCES;
    }
  }
  int fd = -1;
  if (refused == 0 && !replace) {
    // Where others may change the directory the name is not used again.
    fd = OpenJudged(reached, dir, name, flags, /*by_name=*/only_ours, calls_);
    // Without /proc the file cannot be reopened as judged: a stored file is replaced by a new one,
    // anything else refused.
    if (fd < 0 && errno == ENOENT && !only_ours) {
      replace = S_ISREG(st.st_mode);
      refused = replace ? 0 : EACCES;
    } else if (fd < 0) {
      refused = errno;
    }
  }
  if (replace) return CreateInItsPlace(dir, name);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return fd;
}

int Reach::CreateInItsPlace(int dir, const char* name) {
  std::string made;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kTemporaryNameTries; ++tries) {
    made.assign(1, '.');
    made.append(name).append(TemporaryTail(calls_));
    fd = OpenAt(dir, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, calls_);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) {
    // Every name tried was taken (someone who may write the directory takes them first):
    // fails closed rather than use a name he chose.
    errno = EACCES;
    return -1;
  }
  if (calls_.fstat(fd, &st) != 0 || calls_.renameat(dir, made.c_str(), dir, name) != 0) {
    const int error = errno;
    calls_.unlinkat(dir, made.c_str(), 0);
    calls_.close(fd);
    errno = error;
    return -1;
  }
  Note();
  return fd;
}

bool Reach::OurOwn(const struct stat& file) const {
  return made_ && made_->device == file.st_dev && made_->inode == file.st_ino;
}

void Reach::Note() { made_ = MadeFile{st.st_dev, st.st_ino}; }

}  // namespace zephron

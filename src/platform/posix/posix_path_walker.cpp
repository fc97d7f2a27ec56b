#include "platform/posix/posix_path_walker.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/posix/posix_file_rule.h"

namespace zephron {

int OpenAt(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool TrustedOwner(uid_t owner) { return Trusted(owner, ::geteuid()); }

namespace {

// Whether the link `st` in the directory `dir` may be followed, by the file rule.
bool FollowedLink(int dir, const struct stat& st) {
  struct stat holder {};
  if (::fstatat(dir, "", &holder, AT_EMPTY_PATH) != 0) return false;
  return LinkMayBeFollowed(FromStatus(st), FromStatus(holder), ::geteuid());
}

// The field `index` (from 0) of a line of fields apart by single spaces; empty past the last.
std::string_view Field(std::string_view line, int index) {
  for (; index > 0; --index) {
    const std::size_t space = line.find(' ');
    if (space == line.npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// The user who mounted the FUSE file system `dev`, from the super options of its line in the
// mount table; nullopt for any other file system, or where the table cannot be read. Only the
// kernel writes that table, so nothing of the file system's own daemon is asked.
std::optional<uid_t> FuseMounter(dev_t dev) {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string table;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) table.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS, the
  // fields apart by single spaces (a space within one is written \040).
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string_view rest = table;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (Field(line, 2) != device) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == line.npos) continue;
    const std::string_view after = line.substr(dash + 3);
    const std::string_view type = Field(after, 0);
    if (type != "fuse" && type.substr(0, 5) != "fuse.") continue;
    // The kernel writes the owner it keeps; the source, which the mounter names, is skipped.
    std::string_view options = Field(after, 2);
    while (!options.empty()) {
      const std::string_view option = options.substr(0, options.find(','));
      options.remove_prefix(std::min(options.size(), option.size() + 1));
      if (option.substr(0, 8) == "user_id=") {
        return static_cast<uid_t>(std::strtoul(std::string(option.substr(8)).c_str(), nullptr, 10));
      }
    }
    return static_cast<uid_t>(-1);  // an owner it does not name: nobody's to trust
  }
  return std::nullopt;
}

// The device of `name` in `dir` (of `dir` itself, when empty; with `follow`, of what the link
// `name` stands for), from the kernel's cache alone, so that no call reaches a FUSE daemon;
// nullopt where it cannot be told (Linux before 4.11), or there is no such name.
std::optional<dev_t> DeviceOf(int dir, const char* name, bool follow = false) {
  struct statx sx {};
  const int how = AT_EMPTY_PATH | AT_STATX_DONT_SYNC | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dir, name, how, 0, &sx) != 0) return std::nullopt;
  return makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

// Whether the file system on `dev` answers for the owners it reports: not a FUSE file system
// that another user than root or this one mounted, whose daemon says what every owner, mode
// and link there is, and can leave any call on it unanswered for ever. Only an anonymous
// device (tmpfs, proc, FUSE, network file systems) needs the mount table; a FUSE file system
// on a block device (fuseblk) takes root to mount.
bool TrustedDevice(std::optional<dev_t> dev) {
  if (!dev || major(*dev) != 0) return true;
  const std::optional<uid_t> mounter = FuseMounter(*dev);
  return !mounter || TrustedOwner(*mounter);
}

// Whether the link open as `link`, with `st` its status, is one of the kernel's own in /proc:
// made by no user, and standing for an object rather than a path (an open file, a pipe, a
// deleted file, another process's root), so that its text cannot be walked.
bool KernelLink(int link, const struct stat& st) {
  struct statfs fs {};
  return major(st.st_dev) == 0 && ::fstatfs(link, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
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

// One component of a name and what follows it.
struct Component {
  std::string part;   // "." where the name ends at a directory
  std::string after;  // the rest, without the slashes between
  bool last = false;
  bool directory = false;  // nothing but a directory will do: it is on the way, or a slash ends
                           // the name
};

Component NextComponent(const std::string& rest) {
  Component c;
  const std::size_t slash = rest.find('/');
  c.part = rest.substr(0, slash);
  if (const std::size_t next = rest.find_first_not_of('/', slash); next != std::string::npos) {
    c.after = rest.substr(next);
  }
  if (c.part.empty()) c.part.assign(1, '.');
  c.last = c.after.empty();
  c.directory = !c.last || slash != std::string::npos;
  return c;
}

// Resolves a name one component at a time and never lets the system follow a link: each one
// met is judged first, with the directory it sits in, and its text read from the very link
// that was judged. Directories on the way are held open, so nothing renamed behind the walk
// changes where it is. Every step answers 0 or an errno.
class Walk {
 public:
  ~Walk() { Leave(); }
  explicit Walk(LastStep& last) : last_(last) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The descriptor, or -1 with `error` set.
  int Open(std::string rest, int flags, int& error) {
    if (!Start(rest)) return error = errno, -1;
    for (;;) {
      const Component c = NextComponent(rest);
      if (c.part == "." && !c.last) {
        rest = c.after;
        continue;
      }
      int got = OpenStep(c, flags);
      if (got < 0) {
        error = errno;
        // A link answers ELOOP as the last component and ENOTDIR where a directory is asked
        // for, as a file does.
        const bool link = error == ELOOP || (error == ENOTDIR && c.directory);
        error = link ? FollowLink(c, flags, error, rest, got) : Failed(c, flags, error);
        if (error != 0) return -1;
        if (got < 0) continue;
      }
      if (c.last) return got;
      Enter(got);
      rest = c.after;
    }
  }

 private:
  // Opens the component without following it: the last one as asked and without waiting,
  // one on the way as a directory to walk on from. Nothing on a file system whose owners
  // cannot be trusted is looked up, nor is a last component that is one (mounted on a file).
  int OpenStep(const Component& c, int flags) {
    errno = EACCES;
    const std::optional<dev_t> here = DeviceOf(dir_, "");
    if (!TrustedDevice(here)) return -1;
    if (c.last) {
      const std::optional<dev_t> there = DeviceOf(dir_, c.part.c_str());
      if (there != here && !TrustedDevice(there)) return -1;
    }
    // As the kernel, which creates no directory: a slash at the end forbids a creation.
    errno = EISDIR;
    if (c.last && c.directory && (flags & O_CREAT) != 0) return -1;
    if (c.last) return last_.Open(dir_, c.part.c_str(), StepFlags(c, flags));
    return OpenAt(dir_, c.part.c_str(), StepFlags(c, flags) | O_NOFOLLOW);
  }

  // What the step opens with, besides O_NOFOLLOW. A name that ends in a slash asks for a
  // directory.
  static int StepFlags(const Component& c, int flags) {
    if (!c.last) return O_PATH | O_DIRECTORY;
    return flags | O_NONBLOCK | (c.directory ? O_DIRECTORY : 0);
  }

  // The component that answered `error` at its step, which may be a link: `rest` becomes
  // what to walk on with, its text and what came after it, or stays as it was where the name
  // changed under the walk and is tried again. A link of the kernel's own is followed by the
  // kernel, one step, which gives `got`. 0, or the errno that ends the walk.
  int FollowLink(const Component& c, int flags, int error, std::string& rest, int& got) {
    std::optional<std::string> text;
    bool kernel = false;
    if (const int judged = Judge(c.part, text, kernel); judged != 0) return judged;
    if (!text && !kernel) {
      // No link: a file where a directory is asked for, or the name changed under the walk.
      if (error == ENOTDIR) return ENOTDIR;
      return ++changes_ >= 3 ? EACCES : 0;
    }
    if (++links_ > kMostLinks) return ELOOP;  // round in a loop
    if (kernel) {
      if (!TrustedDevice(DeviceOf(dir_, c.part.c_str(), /*follow=*/true))) return EACCES;
      got = OpenAt(dir_, c.part.c_str(), StepFlags(c, flags));
      if (got >= 0 && c.last) got = last_.Adopt(got);
      return got < 0 ? errno : 0;
    }
    if (text->empty()) return ENOENT;
    if (c.directory) {
      text->push_back('/');
      text->append(c.after);
    }
    rest = std::move(*text);
    return Start(rest) ? 0 : errno;
  }

  // What a step that failed otherwise than at a link says.
  int Failed(const Component& c, int flags, int error) const {
    if (error != ENOENT) return error;
    // With O_CREAT only a missing directory answers so; a file to be written that is
    // missing is created next, which tells a removed directory apart without a call more.
    if (!c.last || (flags & O_CREAT) != 0) return ENOTDIR;
    if ((flags & O_ACCMODE) == O_RDONLY && Deleted(dir_)) return ENOTDIR;
    return ENOENT;
  }

  // Whether the link `part` in the current directory may be followed (0), and its text when
  // it is one; `kernel` for a link of the kernel's own, which has no text to walk.
  int Judge(const std::string& part, std::optional<std::string>& text, bool& kernel) {
    const int link = OpenAt(dir_, part.c_str(), O_PATH | O_NOFOLLOW);
    if (link < 0) return errno == ENOENT ? 0 : errno;
    int outcome = 0;
    struct stat st {};
    if (::fstat(link, &st) != 0) {
      outcome = errno;
    } else if (S_ISLNK(st.st_mode)) {
      // A link of another user, one with a second name, or one in a directory where others
      // could have put it, under this name or under another, is not followed.
      if (!FollowedLink(dir_, st)) {
        outcome = EACCES;
      } else if (KernelLink(link, st)) {
        kernel = true;
      } else if (!(text = LinkText(link))) {
        outcome = errno;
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

  LastStep& last_;
  int dir_ = AT_FDCWD;
  int links_ = 0;
  int changes_ = 0;
};

}  // namespace

int OpenWalking(const std::string& name, int flags, LastStep& last) {
  int error = 0;
  int fd;
  {
    Walk walk(last);
    fd = walk.Open(name, flags, error);
  }
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace zephron

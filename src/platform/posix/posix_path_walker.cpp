#include "platform/posix/posix_path_walker.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/posix/posix_file_rule.h"
#include "platform/posix/posix_mounts.h"

namespace zephron {

int OpenAt(int dir, const char* name, int flags, const PosixCalls& calls) {
  int fd;
  do {
    fd = calls.openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// openat2(2)'s request, as the kernel lays it out (Linux 5.6).
struct OpenHow {
  std::uint64_t flags;
  std::uint64_t mode;
  std::uint64_t resolve;
};
constexpr std::uint64_t kResolveNoXdev = 0x01;
constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
constexpr std::uint64_t kResolveNoSymlinks = 0x04;

}  // namespace

int OpenJudged(int reached, int dir, const char* name, int flags, bool by_name,
               const PosixCalls& calls) {
  flags &= ~(O_CREAT | O_EXCL | O_NOFOLLOW);
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", reached);
  int fd = OpenAt(AT_FDCWD, self, flags, calls);
  if (fd >= 0 || errno != ENOENT || !by_name) return fd;
  OpenHow how{static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY), 0,
              kResolveNoXdev | kResolveNoMagicLinks | kResolveNoSymlinks};
  do {
    fd = static_cast<int>(calls.openat2(dir, name, &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  // Before Linux 5.6 a mount made over the name in between is not kept out.
  if (fd < 0 && errno == ENOSYS) fd = OpenAt(dir, name, flags | O_NOFOLLOW, calls);
  if (fd < 0) return -1;
  struct stat judged {};
  struct stat opened {};
  if (calls.fstat(reached, &judged) != 0 || calls.fstat(fd, &opened) != 0 ||
      judged.st_dev != opened.st_dev || judged.st_ino != opened.st_ino) {
    calls.close(fd);
    errno = EACCES;  // not the file judged, or one that cannot be told from it: fails closed
    return -1;
  }
  return fd;
}

namespace {

// Whether the link `st` in the directory `dir` may be followed, by the file rule.
bool FollowedLink(const PosixCalls& calls, int dir, const struct stat& st) {
  struct stat holder {};
  if (calls.fstatat(dir, "", &holder, AT_EMPTY_PATH) != 0) return false;  // fails closed
  return LinkMayBeFollowed(FromStatus(st), FromStatus(holder), ::geteuid());
}

// Whether the kernel's own link `name` in `dir` stands for an object that no mounted file
// system holds (a pipe, a socket: its text is no path, as "pipe:[N]"), rather than a file.
// A text that cannot be read says no: the mount is then refused, which fails closed.
bool KernelObject(const PosixCalls& calls, int dir, const char* name) {
  char text[64];
  const ssize_t n = calls.readlinkat(dir, name, text, sizeof text);
  return n > 0 && text[0] != '/';
}

// Whether what `name` in `dir` reaches (`dir` itself when empty; with `follow`, what the link
// `name` stands for) stands on a mount whose owners can be trusted: 0, or the errno that
// refuses it. A mount in no table is refused (the check fails closed), but where `name` is a
// link of the kernel's own (`kernel_link`) that stands for an object no file system holds (a
// pipe, a socket), which no user mounted. Sets `mode` where it is known without asking the
// file system.
int TrustedMountOf(const PosixCalls& calls, int dir, const char* name, bool follow, mode_t& mode,
                   bool kernel_link = false) {
  MountVerdict verdict = MountVerdict::kRefused;
  if (JudgeMount(dir, name, follow, verdict, mode) != 0) return errno;
  if (verdict == MountVerdict::kTrusted) return 0;
  if (verdict == MountVerdict::kUnlisted && kernel_link && KernelObject(calls, dir, name)) return 0;
  return EACCES;
}

// Whether the link open as `link`, with `st` its status, is one of the kernel's own in /proc:
// made by no user, and standing for an object rather than a path (an open file, a pipe, a
// deleted file, another process's root), so that its text cannot be walked. Where /proc's
// type cannot be read it says no, and the link's text is walked as any other's, each
// component judged: the stricter way.
bool KernelLink(const PosixCalls& calls, int link, const struct stat& st) {
  struct statfs fs {};
  return major(st.st_dev) == 0 && calls.fstatfs(link, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The text of the link open as `link`.
std::optional<std::string> LinkText(const PosixCalls& calls, int link) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = calls.readlinkat(link, "", text.data(), text.size());
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) >= text.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A directory gone from under the run (the node directory deleted) is a missing path.
bool Deleted(const PosixCalls& calls, int dir) {
  struct stat st {};
  return calls.fstatat(dir, "", &st, AT_EMPTY_PATH) == 0 && st.st_nlink == 0;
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
  Walk(LastStep& last, const PosixCalls& calls) : last_(last), calls_(calls) {}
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
  // one on the way as a directory to walk on from. Nothing on a mount whose owners cannot be
  // trusted is looked up; the last component is judged by what an O_PATH open of it reached
  // (a mount can be made on a file, or over the name after any look at it), which asks its
  // file system nothing, and only that is opened for real.
  int OpenStep(const Component& c, int flags) {
    mode_t mode = 0;
    if (const int refused = TrustedMountOf(calls_, dir_, "", false, mode); refused != 0) {
      errno = refused;
      return -1;
    }
    // As the kernel, which creates no directory: a slash at the end forbids a creation.
    errno = EISDIR;
    if (c.last && c.directory && (flags & O_CREAT) != 0) return -1;
    if (!c.last) return OpenAt(dir_, c.part.c_str(), StepFlags(c, flags) | O_NOFOLLOW, calls_);
    for (int tries = 0; tries < 3; ++tries) {
      const int reached = OpenAt(dir_, c.part.c_str(),
                                 O_PATH | O_NOFOLLOW | (c.directory ? O_DIRECTORY : 0), calls_);
      if (reached < 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
        const int made = last_.Open(dir_, c.part.c_str(), StepFlags(c, flags), -1);
        if (made >= 0 || errno != EEXIST) return made;
        continue;  // made by another in between: judged as any file there
      }
      int refused = TrustedMountOf(calls_, reached, "", false, mode);
      struct stat st {};
      if (refused == 0 && mode == 0) {
        // Where the kernel could not say it without asking the file system, which now may be.
        refused = calls_.fstat(reached, &st) == 0 ? 0 : errno;
        mode = st.st_mode;
      }
      if (refused == 0 && S_ISLNK(mode)) refused = ELOOP;  // judged by the walk
      const int fd =
          refused == 0 ? last_.Open(dir_, c.part.c_str(), StepFlags(c, flags), reached) : -1;
      if (fd < 0 && refused == 0) refused = errno;
      calls_.close(reached);
      errno = refused;
      return fd;
    }
    errno = EACCES;  // the name keeps changing under the run
    return -1;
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
      mode_t mode = 0;
      const int refused = TrustedMountOf(calls_, dir_, c.part.c_str(), /*follow=*/true, mode,
                                         /*kernel_link=*/true);
      if (refused != 0) return refused;
      got = OpenAt(dir_, c.part.c_str(), StepFlags(c, flags), calls_);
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
    if ((flags & O_ACCMODE) == O_RDONLY && Deleted(calls_, dir_)) return ENOTDIR;
    return ENOENT;
  }

  // Whether the link `part` in the current directory may be followed (0), and its text when
  // it is one; `kernel` for a link of the kernel's own, which has no text to walk.
  int Judge(const std::string& part, std::optional<std::string>& text, bool& kernel) {
    const int link = OpenAt(dir_, part.c_str(), O_PATH | O_NOFOLLOW, calls_);
    if (link < 0) return errno == ENOENT ? 0 : errno;
    // What it reached is judged as a last component is: a mount made over the name since
    // would answer the status and the text below.
    mode_t mode = 0;
    int outcome = TrustedMountOf(calls_, link, "", false, mode);
    struct stat st {};
    if (outcome == 0 && calls_.fstat(link, &st) != 0) {
      outcome = errno;
    } else if (outcome == 0 && S_ISLNK(st.st_mode)) {
      // A link of another user, one with a second name, or one in a directory where others
      // could have put it, under this name or under another, is not followed.
      if (!FollowedLink(calls_, dir_, st)) {
        outcome = EACCES;
      } else if (KernelLink(calls_, link, st)) {
        kernel = true;
      } else if (!(text = LinkText(calls_, link))) {
        outcome = errno;
      }
    }
    calls_.close(link);
    return outcome;
  }

  // A name from the root starts there; any other where the walk stands.
  bool Start(std::string& path) {
    if (path.empty() || path.front() != '/') return true;
    path.erase(0, path.find_first_not_of('/'));
    if (path.empty()) path.assign(1, '.');
    return Enter(OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, calls_));
  }

  bool Enter(int dir) {
    if (dir < 0) return false;
    Leave();
    dir_ = dir;
    return true;
  }
  void Leave() {
    if (dir_ != AT_FDCWD) calls_.close(dir_);
    dir_ = AT_FDCWD;
  }

  LastStep& last_;
  const PosixCalls& calls_;
  int dir_ = AT_FDCWD;
  int links_ = 0;
  int changes_ = 0;
};

}  // namespace

int OpenWalking(const std::string& name, int flags, LastStep& last, const PosixCalls& calls) {
  int error = 0;
  int fd;
  {
    Walk walk(last, calls);
    fd = walk.Open(name, flags, error);
  }
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace zephron

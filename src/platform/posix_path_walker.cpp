#include "platform/posix_path_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

namespace zephron {

namespace {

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

// One component of a name and what follows it.
struct Component {
  std::string part;   // "." where the name ends at a directory
  std::string after;  // the rest, without the slashes between
  bool last = false;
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
  return c;
}

// Resolves a name one component at a time and never lets the system follow a link: each one
// met is judged first, with the directory it sits in, and its text read from the very link
// that was judged. Directories on the way are held open, so nothing renamed behind the walk
// changes where it is. Every step answers 0 or an errno.
class Walk {
 public:
  ~Walk() { Leave(); }
  Walk() = default;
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
      const int got = OpenStep(c, flags);
      if (got >= 0 && c.last) return got;
      if (got >= 0) {
        Enter(got);
        rest = c.after;
        continue;
      }
      error = errno;
      // A link answers ELOOP at the last component and ENOTDIR on the way, as a file does.
      const bool link = error == ELOOP || (error == ENOTDIR && !c.last);
      error = link ? FollowLink(c, error, rest) : Failed(c, flags, error);
      if (error != 0) return -1;
    }
  }

 private:
  // Opens the component without following it: the last one as asked and without waiting,
  // one on the way as a directory to walk on from.
  int OpenStep(const Component& c, int flags) {
    return OpenAt(dir_, c.part.c_str(),
                  c.last ? flags | O_NOFOLLOW | O_NONBLOCK : O_PATH | O_DIRECTORY | O_NOFOLLOW);
  }

  // The component that answered `error` at its step, which may be a link: `rest` becomes
  // what to walk on with, its text and what came after it, or stays as it was where the name
  // changed under the walk and is tried again. 0, or the errno that ends the walk.
  int FollowLink(const Component& c, int error, std::string& rest) {
    std::optional<std::string> text;
    if (const int judged = Judge(c.part, text); judged != 0) return judged;
    if (!text) {
      // No link: a file on the way, or the name changed under the walk.
      if (error == ENOTDIR) return ENOTDIR;
      return ++changes_ >= 3 ? EACCES : 0;
    }
    if (++links_ > kMostLinks) return ELOOP;  // round in a loop
    if (text->empty()) return ENOENT;
    if (!c.last) {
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
  // it is one.
  int Judge(const std::string& part, std::optional<std::string>& text) {
    const int link = OpenAt(dir_, part.c_str(), O_PATH | O_NOFOLLOW);
    if (link < 0) return errno == ENOENT ? 0 : errno;
    int outcome = 0;
    struct stat st {};
    if (::fstat(link, &st) != 0) {
      outcome = errno;
    } else if (S_ISLNK(st.st_mode)) {
      // A link of another user, or one in a directory where others could have put it, under
      // this name or under another, is not followed.
      if (!TrustedOwner(st.st_uid) || !TrustedDirectory(dir_)) {
        outcome = EACCES;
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

  int dir_ = AT_FDCWD;
  int links_ = 0;
  int changes_ = 0;
};

}  // namespace

int OpenWalking(const std::string& name, int flags) {
  int error = 0;
  int fd;
  {
    Walk walk;
    fd = walk.Open(name, flags, error);
  }
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace zephron

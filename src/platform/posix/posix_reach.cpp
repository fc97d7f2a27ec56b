#include "platform/posix/posix_reach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace zephron {

namespace {

// Whether each user who may write the directory `dir`, by its mode (an ACL's mask shows in
// its group bits), holds `want` (S_IROTH or S_IWOTH) on `file` by the file's own mode. Only
// the owners and groups are known here, not who belongs to a group: a writer who might be
// judged by one of the file's three triples needs it there.
bool EachWriterMay(const struct stat& dir, const struct stat& file, mode_t want) {
  bool owner = false;
  bool group = false;
  bool other = false;
  if ((dir.st_mode & S_IWUSR) != 0 && !TrustedOwner(dir.st_uid)) {
    if (dir.st_uid == file.st_uid) {
      owner = true;
    } else {
      group = other = true;  // he may or may not be of the file's group
    }
  }
  if ((dir.st_mode & S_IWGRP) != 0) {
    owner = group = true;  // the file's owner may be one of them
    other = other || file.st_gid != dir.st_gid;
  }
  if ((dir.st_mode & S_IWOTH) != 0) owner = group = other = true;
  if (TrustedOwner(file.st_uid)) owner = false;  // root, or judged by the open itself
  const mode_t mode = file.st_mode;
  return (!owner || (mode & (want << 6)) != 0) && (!group || (mode & (want << 3)) != 0) &&
         (!other || (mode & want) != 0);
}

// Every user holds `want` on the file by its mode, whoever may write its directory.
bool OpenToAll(mode_t mode, mode_t want) {
  const mode_t all = want | want << 3 | want << 6;
  return (mode & all) == all;
}

// No one but this user or root may change what the directory's names stand for.
bool OnlyOursToChange(const struct stat& dir) {
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return (dir.st_mode & S_IWUSR) == 0 || TrustedOwner(dir.st_uid);
}

// errno for a file reached that is refused whoever may write its directory, else 0: a
// directory, or a file with a second name, which may have been made by someone who could not
// read or write the file.
int RefusedAnyway(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;  // it opens for reading, but it is no file to read
  if (st.st_nlink > 1) return EACCES;
  return 0;
}

}  // namespace

int Reach::Open(int dir, const char* name, int flags, int reached) {
  if ((flags & O_ACCMODE) == O_RDONLY) return OpenToRead(dir, name, flags, reached);
  if (reached >= 0) return OpenToWrite(dir, name, flags & ~O_CREAT, reached);
  // Only a file this call makes is opened with O_CREAT: one that is there is judged first.
  const int fd = OpenAt(dir, name, flags | O_EXCL | O_NOFOLLOW);
  if (fd >= 0 && ::fstat(fd, &st) == 0) Note();
  return fd;
}

// What a sysop's link of /proc stands for is his to choose, as the file a link of his names.
int Reach::Adopt(int fd) {
  int refused = ::fstat(fd, &st) != 0 ? errno : RefusedAnyway(st);
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

// Reading cannot change the file, so it is judged once open, by what the open reached.
int Reach::OpenToRead(int dir, const char* name, int flags, int reached) {
  const int fd = OpenJudged(reached, dir, name, flags, /*by_name=*/true);
  if (fd < 0) return -1;
  int refused = ::fstat(fd, &st) != 0 ? errno : RefusedAnyway(st);
  if (refused == 0 && !OpenToAll(st.st_mode, S_IROTH)) {
    struct stat holder {};
    if (::fstatat(dir, "", &holder, AT_EMPTY_PATH) != 0) {
      refused = errno;
    } else if (!EachWriterMay(holder, st, S_IROTH)) {
      refused = EACCES;
    }
  }
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

// The file judged is the one opened, through the descriptor that judged it, whoever may put
// another file at the name meanwhile.
int Reach::OpenToWrite(int dir, const char* name, int flags, int reached) {
  struct stat holder {};
  if (::fstatat(dir, "", &holder, AT_EMPTY_PATH) != 0) return -1;
  const bool only_ours = OnlyOursToChange(holder);
  int refused = ::fstat(reached, &st) != 0 ? errno : RefusedAnyway(st);
  bool anew = false;
  if (refused == 0 && !only_ours && !OurOwn(st) && !OpenToAll(st.st_mode, S_IWOTH) &&
      !EachWriterMay(holder, st, S_IWOTH)) {
    // One of them could not write it himself: he may only have it replaced, as he could
    // delete it. A FIFO or a device stays the sysop's to put right.
    if (S_ISREG(st.st_mode)) {
      anew = true;
    } else {
      refused = EACCES;
    }
  }
  int fd = -1;
  if (refused == 0 && !anew) {
    // Where others may change the directory the name is not used again.
    fd = OpenJudged(reached, dir, name, flags, /*by_name=*/only_ours);
    // Without /proc the file cannot be reopened as judged: a stored file is made anew,
    // anything else refused.
    if (fd < 0 && errno == ENOENT && !only_ours) {
      anew = S_ISREG(st.st_mode);
      refused = anew ? 0 : EACCES;
    } else if (fd < 0) {
      refused = errno;
    }
  }
  if (anew) return MakeAnew(dir, name);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return fd;
}

// A new file takes the name, so that no one's file is written in place; the one there is
// left as it was, without this name.
int Reach::MakeAnew(int dir, const char* name) {
  std::string made;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%ld.%d", static_cast<long>(::getpid()), tries);
    made.assign(1, '.');
    made.append(name).append(tail);
    fd = OpenAt(dir, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || ::renameat(dir, made.c_str(), dir, name) != 0) {
    const int error = errno;
    ::unlinkat(dir, made.c_str(), 0);
    ::close(fd);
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

// How the POSIX file layer reaches a name: one component at a time, following only the links
// that no other user could have planted or swapped.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/posix_calls.h"

namespace zephron {

// Links followed for one name at most; one more counts as a loop, as the kernel's own limit.
inline constexpr int kMostLinks = 8;

// openat(2), tried again when a signal breaks in, never taking a controlling terminal, and
// closed on exec.
int OpenAt(int dir, const char* name, int flags, const PosixCalls& calls = SystemCalls());

// Opens for real, with `flags`, the file that `reached` (an O_PATH descriptor of `name` in
// `dir`) stands for, and nothing else: through /proc/self/fd, so that no mount made over the
// name since and no file put in its place is reached. Without /proc, when `by_name` allows
// it, by the name, where the kernel keeps the open from crossing into a mount (openat2(2),
// Linux 5.6), and only when the file opened is the one reached; else -1 with ENOENT. The
// descriptor, or -1 with errno.
int OpenJudged(int reached, int dir, const char* name, int flags, bool by_name,
               const PosixCalls& calls = SystemCalls());

// Whether `owner` is root or the user the run acts as, the only ones whose links are followed.
bool TrustedOwner(uid_t owner);

// Opens the component a walk ends at, given the directory that holds it, so that the caller
// judges the file reached before anything can write it.
class LastStep {
 public:
  // A descriptor, or -1 with errno as openat(2) with O_NOFOLLOW added to `flags` sets it;
  // `flags` are the walk's, with O_NONBLOCK. `reached` is an O_PATH descriptor of what `name`
  // stands for, no link, on a mount already judged (the step opens it through OpenJudged), or
  // -1 where nothing has the name and `flags` ask for a creation: EEXIST then has the walk look
  // again.
  virtual int Open(int dir, const char* name, int flags, int reached) = 0;
  // `fd` as the kernel opened it through one of its own links: the descriptor, or -1 with
  // errno once `fd` is closed.
  virtual int Adopt(int fd) = 0;

 protected:
  ~LastStep() = default;
};

// Opens `name` as openat(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY, 0666) would, with the
// last component also opened O_NONBLOCK, except that the kernel follows no link: each one met
// is followed here only when its owner is the effective user or root and the directory it
// sits in can be changed by no one else. A link of /proc's own (/proc/self/fd/N) stands for
// an open file, not for its text: the kernel follows it, once it has been judged so. A name
// that ends in a slash asks for a directory, as the kernel reads it. Nothing is looked up on a
// FUSE file system that another user than root or the effective one mounted.
//
// The last component is opened by `last`. Returns the descriptor, or -1 with errno as the kernel
// gives it for the step that failed, and besides: EACCES for a link that may not be followed, a
// name on such a FUSE file system, or a name that changed under the walk three times; ELOOP for
// more than kMostLinks links; ENOENT for a link with an empty text; EISDIR for a creation at a name
// that ends in a slash; ENOTDIR for a file where a directory is asked for, for a directory on the
// way that is missing, at a creation for any missing directory, and when reading in a directory
// deleted under the run. Nothing stays open on failure.
int OpenWalking(const std::string& name, int flags, LastStep& last,
                const PosixCalls& calls = SystemCalls());

}  // namespace zephron

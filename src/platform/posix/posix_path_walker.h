// How the POSIX file layer opens a name: one component at a time, following only the links
// that no other user could have made or replaced.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/posix_calls.h"

namespace zephron {

// The most links followed for one name; one more is a loop (ELOOP), as the kernel's own limit.
inline constexpr int kMostLinks = 8;

// openat(2) with O_CLOEXEC and O_NOCTTY added and mode 0666, tried again when a signal
// interrupts it. Returns the descriptor, or -1 with errno set.
int OpenAt(int dir, const char* name, int flags, const PosixCalls& calls = SystemCalls());

// Opens with `flags` the file that `reached` (an O_PATH descriptor of `name` in `dir`) stands
// for, and no other: through /proc/self/fd, so that neither a mount made over the name since
// nor a file put in its place is opened. Without /proc, and only where `by_name` allows it, it
// opens `name` with openat2(2) kept from crossing into another mount (Linux 5.6), and keeps
// the result only when it is the file `reached` stands for. Returns the descriptor on
// success; -1 with errno set on failure: ENOENT where /proc is missing and `by_name` is false,
// EACCES where the file opened by name is another one or cannot be compared.
int OpenJudged(int reached, int dir, const char* name, int flags, bool by_name,
               const PosixCalls& calls = SystemCalls());

// Opens the last component of a walk, given the directory that holds it, so that the file
// reached is judged before anything can write it.
class LastStep {
 public:
  // Opens `name` in `dir` with `flags` (the walk's, with O_NONBLOCK; O_NOFOLLOW is added).
  // `reached` is an O_PATH descriptor of what `name` stands for, not a link, on a mount already
  // judged (open it through OpenJudged); or -1 where nothing has the name and `flags` ask for
  // a creation. Returns the descriptor on success, or -1 with errno set as openat(2) sets it;
  // EEXIST at a creation makes the walk look at the name again.
  virtual int Open(int dir, const char* name, int flags, int reached) = 0;
  // Accepts `fd`, which the kernel opened through one of its own links (/proc/self/fd/N).
  // Returns the descriptor on success; on failure closes `fd` and returns -1 with errno set.
  virtual int Adopt(int fd) = 0;

 protected:
  ~LastStep() = default;
};

// Opens `name` as openat(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY, 0666) would, with the
// last component also opened O_NONBLOCK, except that the kernel follows no link: each link met
// is followed here only when its owner is the effective user or root and no one else may
// change the directory it is in. A link of /proc's own (/proc/self/fd/N) stands for an open
// file, not for its text: once judged, the kernel follows it. A name that ends in a slash asks
// for a directory, as the kernel reads it. Nothing is looked up on a FUSE file system that a
// user other than root or the effective one mounted. `last` opens the last component.
//
// Returns the descriptor on success. On failure nothing stays open and -1 is returned with
// errno as the kernel set it for the step that failed, or:
// - EACCES for a link that may not be followed, a name on such a FUSE file system or on a mount
//   no table names, or a name that changed under the walk three times;
// - ELOOP for more than kMostLinks links;
// - ENOENT for a link whose text is empty;
// - EISDIR for a creation at a name that ends in a slash;
// - ENOTDIR for a file where a directory is asked for, a directory on the way that is missing
//   (any missing directory at a creation), and a read in a directory deleted under the run.
int OpenWalking(const std::string& name, int flags, LastStep& last,
                const PosixCalls& calls = SystemCalls());

}  // namespace zephron

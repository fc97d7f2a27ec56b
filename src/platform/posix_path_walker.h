// How the POSIX file layer reaches a name: one component at a time, following only the links
// that no other user could have planted or swapped.
#pragma once

#include <string>

namespace zephron {

// Links followed for one name at most; one more counts as a loop, as the kernel's own limit.
inline constexpr int kMostLinks = 8;

// Opens `name` as openat(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY, 0666) would, with the
// last component also opened O_NONBLOCK, except that the kernel follows no link: each one met
// is followed here only when its owner is the effective user or root and the directory it
// sits in can be changed by no one else. A link of /proc's own (/proc/self/fd/N) stands for
// an open file, not for its text: the kernel follows it, once it has been judged so. A name
// that ends in a slash asks for a directory, as the kernel reads it. Nothing is looked up on a
// FUSE file system that another user than root or the effective one mounted.
//
// Returns the descriptor, or -1 with errno as the kernel gives it for the step that failed,
// and besides: EACCES for a link that may not be followed, a name on such a FUSE file system,
// or a name that changed under the walk three times; ELOOP for more than kMostLinks links;
// ENOENT for a link with an empty text; EISDIR for a creation at a name that ends in a slash;
// ENOTDIR for a file where a directory is asked for, for a directory on the way that is
// missing, at a creation for any missing directory, and when reading in a directory deleted
// under the run. Nothing stays open on failure.
int OpenWalking(const std::string& name, int flags);

}  // namespace zephron

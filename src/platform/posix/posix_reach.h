// The last step of every walk of the POSIX file layer: it opens the file the walk reached, after
// judging it by who may write the directory that holds it. Nothing is opened for writing
// before it is judged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "platform/posix/posix_calls.h"
#include "platform/posix/posix_path_walker.h"

namespace zephron {

// The device and inode of the last file the layer created, which it may write in place
// wherever it is.
struct MadeFile {
  dev_t device;
  ino_t inode;
};

// Opens the last component of a walk by the file rule (posix_file_rule.h). `made` is where the
// layer keeps the file it created last; it is updated on every creation. On success `st` holds
// the status of the file opened.
class Reach final : public LastStep {
 public:
  explicit Reach(std::optional<MadeFile>& made, const PosixCalls& calls = SystemCalls())
      : made_(made), calls_(calls) {}
  struct stat st {};

  int Open(int dir, const char* name, int flags, int reached) override;

  // Accepts `fd`, which the kernel opened through a link of /proc that a trusted user made: the
  // file it stands for is his choice, as the file that any of his links names is. Returns `fd`
  // on success. Closes `fd` and returns -1 with errno set for a directory (EISDIR), a file
  // with a second name (EACCES), or a status that cannot be read.
  int Adopt(int fd) override;

 private:
  // Opens `name` in `dir` for reading and then judges the file opened: reading cannot change
  // it. Returns the descriptor on success; on failure closes it and returns -1 with errno set
  // (EACCES where a user who may write `dir` could not read the file himself).
  int OpenToRead(int dir, const char* name, int flags, int reached);

  // Judges the file `reached` and opens it for writing through that descriptor, so that a file
  // put at the name meanwhile is never written. Where a user who may write `dir` could not
  // write the file himself, a regular file is replaced by a new one (CreateInItsPlace) and any
  // other file is refused. Returns the descriptor, or -1 with errno set.
  int OpenToWrite(int dir, const char* name, int flags, int reached);

  // Creates a new file under a random temporary name in `dir` and renames it to `name`, so
  // that no one else's file is written; the old file is left as it was, without this name.
  // Returns the new file's descriptor on success. On failure nothing is left behind (the
  // temporary file is removed) and -1 is returned with errno set: EACCES where every
  // temporary name tried was taken.
  int CreateInItsPlace(int dir, const char* name);

  bool OurOwn(const struct stat& file) const;  // whether `file` is the one the layer created last
  void Note();                                 // records `st` as the file the layer created

  std::optional<MadeFile>& made_;
  const PosixCalls& calls_;
};

}  // namespace zephron

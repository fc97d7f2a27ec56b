// The last step of the POSIX file layer's walks: the file reached is judged by who may write
// the directory that holds it, before anything can write it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "platform/posix/posix_path_walker.h"

namespace zephron {

// A file the layer made itself, which is written in place wherever it stands.
struct MadeFile {
  dev_t device;
  ino_t inode;
};

// The last step of every walk: the file reached is judged by who may write the directory
// that holds it. Nothing is opened for writing before it is judged; `st` is what was reached.
class Reach final : public LastStep {
 public:
  explicit Reach(std::optional<MadeFile>& made, const PosixCalls& calls = SystemCalls())
      : made_(made), calls_(calls) {}
  struct stat st {};

  int Open(int dir, const char* name, int flags, int reached) override;

  // What a sysop's link of /proc stands for is his to choose, as the file a link of his names.
  int Adopt(int fd) override;

 private:
  // Reading cannot change the file, so it is judged once open, by what the open reached.
  int OpenToRead(int dir, const char* name, int flags, int reached);

  int OpenToWrite(int dir, const char* name, int flags, int reached);

  // A new file takes the name, so that no one's file is written in place; the one there is
  // left as it was, without this name.
  int MakeAnew(int dir, const char* name);

  bool OurOwn(const struct stat& file) const;  // the file the layer made last
  void Note();                                 // what `st` holds is the layer's own

  std::optional<MadeFile>& made_;
  const PosixCalls& calls_;
};

}  // namespace zephron

// A FUSE file system that a user mounted says what every owner, mode and link on it is, and its
// daemon may leave any call unanswered for ever. Tried with a small FUSE daemon of the test's
// own, mounted as root with the mounter's user id it is given (as fusermount records it), in
// the places an attacker who may write the node directory could mount one: a directory a
// sysop's link passes through, the node directory itself, and one of its files. Mounted by
// another user, the run refuses the name before the daemon is asked anything; mounted by root,
// it is read like any other file system. Detached once the run's directory is in it, by its
// mounter or by the daemon itself when the BBS first calls, it is in no mount table, and the
// run refuses it as well.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_child.h"
#include "platform/posix/posix_path_walker.h"
#include "platform/posix/posix_reach.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::ReportLine;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

// The file system: its root a directory of `files` or, with `file` set, that one file, all
// reported as root's. It counts every call it is asked besides the kernel's own greeting.
class TestFuse {
 public:
  TestFuse(const fs::path& at, uid_t mounter, std::map<std::string, std::string> files,
           std::optional<std::string> file = std::nullopt)
      : files_(std::move(files)), file_(std::move(file)) {
    for (const auto& [name, content] : files_) names_.push_back(name);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      problem = "cannot open /dev/fuse: " + std::string(std::strerror(errno));
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    const std::string options = "fd=" + std::to_string(fd_) +
                                ",rootmode=" + (file_ ? "100000" : "40000") +
                                ",user_id=" + std::to_string(mounter) +
                                ",group_id=" + std::to_string(mounter) + ",allow_other";
    // Its source, which the mounter names as he likes, says root's: only the kernel's own
    // record of the mounter may count.
    if (::mount("user_id=0", at.c_str(), "fuse.zephrontest", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
      problem = "cannot mount a FUSE file system: " + std::string(std::strerror(errno));
      return;
    }
    at_ = at;
    server_ = std::thread([this] { Serve(); });
  }
  ~TestFuse() {
    if (server_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      server_.join();
    }
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }
  TestFuse(const TestFuse&) = delete;
  TestFuse& operator=(const TestFuse&) = delete;

  std::optional<std::string> problem;
  int Asked() const { return asked_; }
  // Counts from here on: what entering it asks (as the BBS enters the node directory before it
  // starts the run; the daemon is asked that once) is not the run's.
  void StartCounting() {
    (void)!::access(at_.c_str(), F_OK);
    (void)!::access(at_.c_str(), X_OK);
    asked_ = 0;
  }
  // The last call it was asked, by the protocol's number, for a failure message.
  std::uint32_t LastAsked() const { return last_opcode_; }
  // Detaches it (as umount -l, fusermount3 -u -z), its daemon still answering; counts again from
  // zero.
  void Detach() {
    ::umount2(at_.c_str(), MNT_DETACH);
    asked_ = 0;
  }
  // The daemon detaches it itself on the first call from another user than `mounter`, and
  // counts from there.
  void DetachOnFirstCallNotOf(uid_t mounter) { detach_unless_ = mounter; }

 private:
  static constexpr std::uint64_t kRoot = FUSE_ROOT_ID;

  void Serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 17));
    for (;;) {
      pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno == EINTR) continue;
      if (ready[1].revents != 0) return;
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
      const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
      Answer(*in, buffer.data() + sizeof(fuse_in_header));
    }
  }

  void Answer(const fuse_in_header& in, const char* arg) {
    switch (in.opcode) {
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT: return;  // no answer is expected
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init->max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 1 << 16;
        out.time_gran = 1;
        return Reply(in, 0, &out, sizeof out);
      }
      default: break;
    }
    if (detach_unless_ && in.uid != *detach_unless_) {
      detach_unless_.reset();
      Detach();  // answered, but the BBS's own call, not the run's
    } else {
      ++asked_;
      last_opcode_ = in.opcode;
    }
    switch (in.opcode) {
      case FUSE_LOOKUP: {
        const std::string name = arg;
        for (std::size_t i = 0; i < names_.size() && !file_; ++i) {
          if (names_[i] != name) continue;
          fuse_entry_out out{};
          out.nodeid = kRoot + 1 + i;
          out.attr = Attr(out.nodeid);
          return Reply(in, 0, &out, sizeof out);
        }
        return Reply(in, -ENOENT, nullptr, 0);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = Attr(in.nodeid);
        return Reply(in, 0, &out, sizeof out);
      }
      case FUSE_OPEN: {
        fuse_open_out out{};
        return Reply(in, 0, &out, sizeof out);
      }
      case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(arg);
        const std::string& content = Content(in.nodeid);
        const std::size_t from = std::min<std::size_t>(read->offset, content.size());
        const std::size_t size = std::min<std::size_t>(read->size, content.size() - from);
        return Reply(in, 0, content.data() + from, size);
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        return Reply(in, 0, &out, sizeof out);
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE: return Reply(in, 0, nullptr, 0);
      default: return Reply(in, -ENOSYS, nullptr, 0);
    }
  }

  const std::string& Content(std::uint64_t node) const {
    if (file_) return *file_;
    static const std::string none;
    return node > kRoot && node - kRoot - 1 < names_.size() ? files_.at(names_[node - kRoot - 1])
                                                            : none;
  }

  fuse_attr Attr(std::uint64_t node) const {
    fuse_attr attr{};
    attr.ino = node;
    const bool directory = node == kRoot && !file_;
    attr.mode = directory ? S_IFDIR | 0755 : S_IFREG | 0644;
    attr.nlink = directory ? 2 : 1;
    attr.size = directory ? 0 : Content(node).size();
    attr.blksize = 4096;
    return attr;  // uid and gid 0: root's, whoever mounted it
  }

  void Reply(const fuse_in_header& in, int error, const void* data, std::size_t size) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = error;
    out.unique = in.unique;
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(data), error == 0 ? size : 0}};
    (void)!::writev(fd_, parts, 2);
  }

  std::map<std::string, std::string> files_;
  std::vector<std::string> names_;
  std::optional<std::string> file_;
  int fd_ = -1;
  int stop_ = -1;
  fs::path at_;
  std::thread server_;
  std::atomic<int> asked_{0};
  std::atomic<std::uint32_t> last_opcode_{0};
  std::optional<uid_t> detach_unless_;  // set before the daemon's next call only
};

std::string Example(const std::string& name) { return testing::ExampleNodeFile(name); }

// Each way the kernel is asked who made a mount: statmount(2); the mount table, as before
// Linux 6.8; descriptor info, as before statx(2). The program runs under a seccomp filter that
// makes the newer calls answer ENOSYS.
struct Kernel {
  const char* name;
  std::vector<std::string> prefix;
};
const Kernel kKernels[] = {
    {"this kernel", {}},
    {"without statmount, as 6.1 and 5.10", {ZEPHRON_WITHOUT_CALLS, "statmount"}},
    {"without statx, as before 4.11", {ZEPHRON_WITHOUT_CALLS, "statmount,statx"}},
};

TEST(UserFuse, RefusedBeforeItsDaemonIsAskedAndUsableWhenRootMountedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "UserFuse needs root to mount a FUSE file system";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "UserFuse needs /dev/fuse, which this machine does not have";
  }
  TempDir plain_node;
  testing::MakeValidNode(plain_node.path());
  ChildRun plain = testing::RunDetached(testing::DetachedSetup(plain_node.path()));
  ASSERT_EQ(plain.out, "");
  const std::string screen = plain_node.Read("ZEPHRON.ANS");

  enum class Where { ThroughALink, TheNodeDirectory, OnTheDropFile };
  struct Case {
    const char* what;
    Where where;
    uid_t mounter;
    std::string report;  // empty: the screen, as on any file system
  } const cases[] = {
      {"a user's, where the sysop's drop-file link leads", Where::ThroughALink, kNobody,
       ReportLine("Path/File access error", "0050")},
      {"a user's, on the node directory", Where::TheNodeDirectory, kNobody,
       ReportLine("Path/File access error", "0020")},
      {"a user's, on the drop file itself", Where::OnTheDropFile, kNobody,
       ReportLine("Path/File access error", "0050")},
      {"root's, where the sysop's drop-file link leads", Where::ThroughALink, 0, ""},
      {"root's, on the drop file itself", Where::OnTheDropFile, 0, ""},
  };
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": a seccomp filter would act on the emulator";
  }
  for (const Kernel& kernel : kKernels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernel.name) + ", " + c.what);
      TempDir node;
      TempDir place;
      ::chmod(node.path().c_str(), 0755);
      ::chmod(place.path().c_str(), 0755);
      std::optional<TestFuse> fuse;
      switch (c.where) {
        case Where::ThroughALink:
          testing::MakeValidNode(node.path());
          fs::remove(node / "DOOR.SYS");
          fs::create_symlink(place / "DOOR.SYS", node / "DOOR.SYS");
          fuse.emplace(place.path(), c.mounter,
                       std::map<std::string, std::string>{{"DOOR.SYS", Example("DOOR.SYS")}});
          break;
        case Where::TheNodeDirectory:
          fuse.emplace(node.path(), c.mounter,
                       std::map<std::string, std::string>{{"ZEPHRON.CFG", Example("ZEPHRON.CFG")},
                                                          {"DOOR.SYS", Example("DOOR.SYS")}});
          break;
        case Where::OnTheDropFile:
          testing::MakeValidNode(node.path());
          fuse.emplace(node / "DOOR.SYS", c.mounter, std::map<std::string, std::string>{},
                       Example("DOOR.SYS"));
          break;
      }
      if (fuse->problem) GTEST_SKIP() << "UserFuse: " << *fuse->problem;
      fuse->StartCounting();
      testing::ChildSetup setup = testing::DetachedSetup(node.path());
      setup.prefix = kernel.prefix;
      const ChildRun run = testing::RunDetached(setup);
      EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
      EXPECT_EQ(run.out, c.report);
      if (c.report.empty()) {
        EXPECT_TRUE(node.Read("ZEPHRON.ANS") == screen) << "the screen, from the drop file there";
        EXPECT_GT(fuse->Asked(), 0) << "read without its daemon";
      } else {
        EXPECT_EQ(fuse->Asked(), 0) << "its daemon was asked (last call " << fuse->LastAsked()
                                    << "), and could have held the run";
      }
    }
  }
}

// A mount no table names, though its daemon still answers: its line went with the detach, so
// nothing the kernel keeps says who made it. Each way the kernel is asked refuses it before
// the daemon is asked anything.
TEST(UserFuse, DetachedWhileTheBbsIsInItIsRefusedBeforeItsDaemonIsAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "UserFuse needs root to mount a FUSE file system";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "UserFuse needs /dev/fuse, which this machine does not have";
  }
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": a seccomp filter would act on the emulator";
  }
  enum class How { ByItsMounter, ByItsDaemonAtTheFirstCall };
  for (const Kernel& kernel : kKernels) {
    for (const How how : {How::ByItsMounter, How::ByItsDaemonAtTheFirstCall}) {
      SCOPED_TRACE(std::string(kernel.name) + (how == How::ByItsMounter
                                                   ? ", detached by its mounter"
                                                   : ", detached by its daemon at the BBS's cd"));
      TempDir node;
      TempDir place;
      ::chmod(node.path().c_str(), 0755);
      TestFuse fuse(node.path(), kNobody,
                    std::map<std::string, std::string>{{"ZEPHRON.CFG", Example("ZEPHRON.CFG")},
                                                       {"DOOR.SYS", Example("DOOR.SYS")}});
      if (fuse.problem) GTEST_SKIP() << "UserFuse: " << *fuse.problem;
      testing::ChildSetup setup = testing::DetachedSetup(node.path());
      setup.prefix = kernel.prefix;
      std::function<void(pid_t)> while_running;
      const fs::path go = place / "go";
      if (how == How::ByItsMounter) {
        // The run starts in the node directory and waits there until it is detached.
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        std::vector<std::string> wait = {"sh", "-c", "read go < \"$0\" && exec \"$@\"",
                                         go.string()};
        setup.prefix.insert(setup.prefix.begin(), wait.begin(), wait.end());
        while_running = [&](pid_t) {
          int fifo = -1;
          const auto deadline = testing::Clock::now() + testing::kDeadline;
          while ((fifo = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                 errno == ENXIO && testing::Clock::now() < deadline) {
            ::usleep(1000);
          }
          fuse.Detach();
          if (fifo >= 0) {
            (void)!::write(fifo, "go\n", 3);
            ::close(fifo);
          }
        };
      } else {
        fuse.DetachOnFirstCallNotOf(kNobody);
      }
      const ChildRun run = testing::RunDetached(setup, while_running);
      EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
      EXPECT_EQ(run.out, ReportLine("Path/File access error", "0020"));
      EXPECT_FALSE(fs::exists(node / "ZEPHRON.ANS"));
      EXPECT_EQ(fuse.Asked(), 0) << "its daemon was asked (last call " << fuse.LastAsked()
                                 << "), and could have held the run";
    }
  }
}

// The file layer's last step, with a FUSE file system of another user's mounted over the name
// right after the walk judged what the name stood for and before it is opened: what the walk
// judged is what is opened, and the daemon is asked nothing.
class MountingOverTheName final : public LastStep {
 public:
  MountingOverTheName(std::optional<TestFuse>& fuse, fs::path at)
      : fuse_(fuse), at_(std::move(at)), reach_(made_) {}
  int Open(int dir, const char* name, int flags, int reached) override {
    fuse_.emplace(at_, kNobody, std::map<std::string, std::string>{}, "his");
    if (fuse_->problem) return -1;
    fuse_->StartCounting();
    return reach_.Open(dir, name, flags, reached);
  }
  int Adopt(int fd) override { return reach_.Adopt(fd); }

 private:
  std::optional<TestFuse>& fuse_;
  fs::path at_;
  std::optional<MadeFile> made_;
  Reach reach_;
};

TEST(UserFuse, MountedOverTheNameAfterItWasJudgedIsNotReached) {
  if (::geteuid() != 0) GTEST_SKIP() << "UserFuse needs root to mount a FUSE file system";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "UserFuse needs /dev/fuse, which this machine does not have";
  }
  struct Case {
    const char* what;
    mode_t directory;
    mode_t file;
    int flags;
  } const cases[] = {
      {"read", 0755, 0644, O_RDONLY},
      {"written, in a directory only root may change", 0755, 0644, O_WRONLY | O_CREAT},
      // Written in place: each who may change the directory may write the file.
      {"written, in a directory others may change", 01777, 0666, O_WRONLY | O_CREAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir node;
    ::chmod(node.path().c_str(), c.directory);
    node.Write("ZEPHRON.ANS", "ours");
    ::chmod((node / "ZEPHRON.ANS").c_str(), c.file);
    std::optional<TestFuse> fuse;
    int fd = -1;
    {
      testing::ScopedChdir in(node.path());
      MountingOverTheName last(fuse, node / "ZEPHRON.ANS");
      fd = OpenWalking("ZEPHRON.ANS", c.flags, last);
    }
    if (fuse && fuse->problem) GTEST_SKIP() << "UserFuse: " << *fuse->problem;
    ASSERT_TRUE(fuse) << "the walk opened nothing";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened {};
    struct stat underneath {};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ::close(fd);
    EXPECT_EQ(fuse->Asked(), 0) << "its daemon was asked (last call " << fuse->LastAsked() << ")";
    fuse.reset();  // unmounted: the name is ours again
    ASSERT_EQ(::stat((node / "ZEPHRON.ANS").c_str(), &underneath), 0);
    EXPECT_TRUE(opened.st_dev == underneath.st_dev && opened.st_ino == underneath.st_ino)
        << "opened another file than the one judged";
  }
}

}  // namespace
}  // namespace zephron

// What only the POSIX layer has: its errno, a full device, FIFOs and terminals under the
// program's names. What every system's layer shares is in file_system_contract_test.cpp.
#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
#include "platform/posix/posix_child.h"
#include "platform/posix/posix_terminal_guard.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::NextItem;
using testing::ScopedChdir;
using testing::TempDir;

// errno, its condition, and the number that the condition gives where it typically comes.
TEST(PosixErrno, ImportantRows) {
  using C = Condition;
  using E = ErrorCode;
  struct Row {
    int error;
    Condition condition;
    const char* where;
    ErrorCode code;
  } const rows[] = {
      {ENOENT, C::NotFound, "input open", E::FileNotFound},
      {ENOTDIR, C::PathNotFound, "input open", E::PathNotFound},
      {ENOTDIR, C::PathNotFound, "output open", E::PathNotFound},
      {EACCES, C::AccessDenied, "output open", E::PathFileAccessError},
      {EPERM, C::AccessDenied, "input open", E::PathFileAccessError},
      {EISDIR, C::AccessDenied, "output open", E::PathFileAccessError},
      {EROFS, C::WriteProtected, "output open", E::PermissionDenied},
      {EROFS, C::WriteProtected, "creation", E::PermissionDenied},
      {ETXTBSY, C::SharingConflict, "output open", E::PermissionDenied},
      {EAGAIN, C::LockConflict, "read", E::PermissionDenied},
      {EMFILE, C::NoFreeHandle, "input open", E::FileNotFound},
      {EMFILE, C::NoFreeHandle, "output open", E::TooManyFiles},
      {ENFILE, C::NoFreeHandle, "input open", E::FileNotFound},
      {ENFILE, C::NoFreeHandle, "creation", E::TooManyFiles},
      {ENOSPC, C::DirectoryFull, "creation", E::TooManyFiles},
      {EDQUOT, C::DirectoryFull, "creation", E::TooManyFiles},
      {EIO, C::HardwareFailure, "read", E::DeviceIoError},
      {EIO, C::HardwareFailure, "write-out", E::DeviceIoError},
      {EIO, C::HardwareFailure, "close", E::DeviceIoError},
      {ENXIO, C::UnitMissing, "input open", E::DeviceUnavailable},
      {ENOMEDIUM, C::DiskNotReady, "input open", E::DiskNotReady},
      {ELOOP, C::Other, "input open", E::FileNotFound},
      {ELOOP, C::Other, "output open", E::TooManyFiles},
      {EXDEV, C::Other, "input open", E::FileNotFound},
      {EXDEV, C::Other, "output open", E::TooManyFiles},
      {EXDEV, C::Other, "write-out", E::PathFileAccessError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::strerror(row.error) << " at " << row.where);
    EXPECT_EQ(ConditionFromErrno(row.error), row.condition);
    const std::string where = row.where;
    const ErrorCode code =
        where == "input open"    ? InputOpenError(row.condition)
        : where == "output open" ? OutputOpenError(OutputStage::FirstOpen, row.condition)
        : where == "creation"    ? OutputOpenError(OutputStage::Creation, row.condition)
                                 : TransferError(row.condition, FileKind::Disk);
    EXPECT_EQ(code, row.code);
  }
}

// "No room" at a write is the medium filling up: the seam answers with a short count.
TEST(PosixWrite, NoRoomIsAShortCount) {
  PosixFileSystem fs;
  Handle h = -1;
  ASSERT_EQ(fs.OpenWrite("/dev/full", h), Condition::Ok);
  std::size_t taken = 99;
  EXPECT_EQ(fs.Write(h, "abc", 3, taken), Condition::Ok);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(fs.Close(h), Condition::Ok);
}

// Runs `body` in a child process and gives its exit status (-1 when it did not exit).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file server may find the disk full only at the close: that is "Disk full", as at a
// write-out, and not the full directory the same errno means at a creation. The child's
// close of the file fails as such a server's would.
TEST(PosixClose, NoRoomAtTheCloseIsAFullDisk) {
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << "a system-call filter does not reach through " << *emulated;
  }
  EXPECT_EQ(TransferError(Condition::MediumFull, FileKind::Disk), ErrorCode::DiskFull);
  for (const int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(std::strerror(error));
    TempDir dir;
    ScopedChdir in(dir.path());
    PosixFileSystem fs;
    Handle h = -1;
    ASSERT_EQ(fs.Create("ZEPHRON.ANS", h), Condition::Ok);
    const int status = InChild([&] {
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(h), 0, 1),
          BPF_STMT(BPF_RET | BPF_K,
                   SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return 99;
      }
      return static_cast<int>(fs.Close(h));
    });
    if (status == 99) GTEST_SKIP() << "no system-call filter here";
    EXPECT_EQ(status, static_cast<int>(Condition::MediumFull));
    EXPECT_EQ(fs.Close(h), Condition::Ok);
  }
}

// Waits up to a few seconds for `size` bytes from `fd`, and takes whatever else is there at
// that moment too, so that a byte too many shows.
std::string ReadBytes(int fd, std::size_t size) {
  std::string out;
  char buffer[4096];
  for (pollfd p{fd, POLLIN, 0};
       ::poll(&p, 1, out.size() < size ? 5000 : 0) > 0 && (p.revents & POLLIN);) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Ignores SIGPIPE for its lifetime, as the program does, so a write to a FIFO without a reader
// fails instead of ending the tests.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

struct NodeDir : ::testing::Test {
  TempDir dir;
  ScopedChdir in{dir.path()};
  PosixFileSystem fs;
  FileTable files{fs};

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << std::strerror(errno);
  }
  void WriteScreen(const std::vector<std::string>& lines) {
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    LineWriter writer(files);
    for (const std::string& line : lines) {
      writer.BeginWrite(3);
      writer.WriteLine(line);
    }
    files.CloseFiles({3});
  }
};

// Names that lead to a device or a FIFO work by the device rules: one byte at a time, no
// truncate (a FIFO cannot be truncated), and byte 26 kept from the device.
TEST_F(NodeDir, ScreenToAFifo) {
  ASSERT_EQ(::mkfifo("ZEPHRON.ANS", 0644), 0);
  const int reader = ::open("ZEPHRON.ANS", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
  const FileEntry& entry = *files.FindFile(3);
  EXPECT_EQ(entry.kind, FileKind::Device);
  EXPECT_EQ(entry.buffer.size(), 1u);
  LineWriter writer(files);
  writer.BeginWrite(3);
  writer.WriteText("a\032b");
  EXPECT_EQ(ReadBytes(reader, 1), "a") << "the last byte waits for the line end";
  writer.WriteLine("\032c\x1a");
  EXPECT_EQ(ReadBytes(reader, 4), "bc\r\n");
  files.CloseFiles({3});
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the handle is closed: no writer is left";
  ::close(reader);
}

TEST_F(NodeDir, ScreenToTheNullDevice) {
  Link("/dev/null", "ZEPHRON.ANS");
  files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
  EXPECT_EQ(files.FindFile(3)->kind, FileKind::Device);
  EXPECT_FALSE(files.FindFile(3)->truncate_pending);
  files.CloseFiles({3});
  WriteScreen({"a line", std::string(2000, 'x')});
  EXPECT_EQ(testing::OpenCount(files), 0u);
}

// A device that refuses a byte is a device error, whatever its reason.
TEST_F(NodeDir, RefusedDeviceWrite) {
  const IgnoreSigpipe ignore;
  ASSERT_EQ(::mkfifo("GONE.ANS", 0644), 0);
  const int reader = ::open("GONE.ANS", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  files.OpenFile("GONE.ANS", 3, kDefaultRecordLength, FileMode::Output);
  ::close(reader);  // the reader goes: the next write finds a broken pipe
  Link("/dev/full", "FULL.ANS");
  files.OpenFile("FULL.ANS", 4, kDefaultRecordLength, FileMode::Output);
  for (int number : {3, 4}) {
    SCOPED_TRACE(number == 3 ? "FIFO without a reader" : "/dev/full");
    LineWriter writer(files);
    writer.BeginWrite(number);
    EXPECT_FAILS_WITH(writer.WriteLine(""), ErrorCode::DeviceIoError);
  }
  files.CloseFiles();
}

// The drop file from a FIFO: one byte at a time to the reader, byte 26 an ordinary byte, and
// the end of data when the writer goes.
TEST_F(NodeDir, DropFileFromAFifo) {
  ASSERT_EQ(::mkfifo("DOOR.SYS", 0644), 0);
  // Open for both, so neither this open nor the table's waits for the other side.
  const int writer = ::open("DOOR.SYS", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  EXPECT_EQ(files.FindFile(2)->kind, FileKind::Device);
  const std::string data = "a\032b,c\r\n";
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(writer);
  ItemReader reader(files);
  reader.BeginRead(2);
  EXPECT_EQ(NextItem(reader), "a\032b");
  EXPECT_EQ(NextItem(reader), "c");
  EXPECT_FAILS_WITH(NextItem(reader), ErrorCode::InputPastEndOfFile);
  files.CloseFiles({2});
}

// A FIFO is asked for a block at a time however little the table takes of it, so one fed
// without end costs a call per block, not per byte.
TEST_F(NodeDir, FifoIsReadABlockAtATime) {
  ASSERT_EQ(::mkfifo("DOOR.SYS", 0644), 0);
  const int writer = ::open("DOOR.SYS", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string data(1000, 'x');
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  ASSERT_TRUE(files.FillBuffer(*files.FindFile(2)));
  EXPECT_EQ(files.FindFile(2)->count, 1u);
  int left = -1;
  ASSERT_EQ(::ioctl(writer, FIONREAD, &left), 0);
  EXPECT_EQ(left, static_cast<int>(data.size() - kStreamBlock)) << "bytes left in the FIFO";
  files.CloseFiles({2});
  ::close(writer);
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A terminal reached by name is made raw while it is open and put back as found when it is
// closed, also when it is open under several numbers and closed in any order.
TEST_F(NodeDir, TerminalIsPutBackAsFound) {
  int master = -1, slave = -1;
  char slave_name[256] = {};
  if (::openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  termios found{};
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  found.c_oflag |= OPOST | ONLCR;  // a cooked terminal would add CR before LF
  found.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &found), 0);
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  Link(slave_name, "ZEPHRON.ANS");
  Link(slave_name, "DOOR.SYS");

  WriteScreen({"a\nb"});
  EXPECT_EQ(ReadBytes(master, 5), "a\nb\r\n") << "bytes passed untranslated";
  termios now{};
  ASSERT_EQ(::tcgetattr(slave, &now), 0);
  EXPECT_TRUE(SameSettings(now, found)) << "after the screen";

  struct Order {
    const char* what;
    std::vector<int> closes;
  } const orders[] = {{"first opened, first closed", {1, 2, 3}},
                      {"last opened, first closed", {3, 2, 1}},
                      {"all at once", {}}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    files.OpenFile("DOOR.SYS", 1, kDefaultRecordLength, FileMode::Input);
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    EXPECT_FALSE(now.c_lflag & ICANON) << "raw while open";
    EXPECT_FALSE(now.c_oflag & OPOST) << "raw while open";
    files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    if (order.closes.empty()) files.CloseFiles();
    for (int number : order.closes) files.CloseFiles({number});
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    EXPECT_TRUE(SameSettings(now, found));
  }
  ::close(slave);
  ::close(master);
}

// A pseudo-terminal in line mode with echo, as a sysop's terminal is found; its settings.
struct CookedPty {
  int master = -1, slave = -1;
  char name[256] = {};
  termios found{};
  bool Open() {
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    ::tcgetattr(slave, &found);
    found.c_lflag |= ICANON | ECHO;
    ::tcsetattr(slave, TCSANOW, &found);
    return ::tcgetattr(slave, &found) == 0;
  }
  bool AsFound() const {
    termios now{};
    return ::tcgetattr(slave, &now) == 0 && SameSettings(now, found);
  }
  ~CookedPty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

// Making a terminal raw takes no memory, so memory that runs out cannot stop it half way and
// leave the terminal raw with nothing to put it back. The child fills its heap and lets it
// grow no more: an allocation on the way fails, and must find the terminal as it was.
TEST_F(NodeDir, MemoryRunningOutAtMakeRawLeavesTheTerminalAsFound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator does not run out under a data limit";
#endif
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << "a data limit starves the emulator too: " << *emulated;
  }
  static CookedPty pty;
  if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  Link(pty.name, "DOOR.SYS");
  Handle h = -1;
  ASSERT_EQ(fs.OpenRead("DOOR.SYS", h), Condition::Ok);

  const int status = InChild([&] {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_DATA, &none) != 0) return 3;
    // Each block is kept in the last, so that none of the allocations can be left out.
    void* volatile last = nullptr;
    auto TakeAll = [&last](std::size_t size) {
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = last;
        last = block;
      }
    };
    for (std::size_t size = std::size_t{1} << 24; size >= 16; size /= 2) TakeAll(size);
    for (std::size_t size = 1024; size >= 16; size -= 16) TakeAll(size);
    std::set_new_handler([] { ::_exit(pty.AsFound() ? 0 : 1); });
    if (fs.MakeRaw(h) != Condition::Ok || pty.AsFound()) return 4;
    return fs.Close(h) == Condition::Ok && pty.AsFound() ? 0 : 5;
  });
  if (status == 3) GTEST_SKIP() << "memory could not be limited here";
  EXPECT_EQ(status, 0) << "1: left raw; 4: not made raw; 5: not put back at the close";
  EXPECT_TRUE(pty.AsFound());
  EXPECT_EQ(fs.Close(h), Condition::Ok);
}

// A signal that ends the run puts a terminal back also after the handle it was made raw
// through is closed while another handle of it stays open.
TEST_F(NodeDir, SignalPutsATerminalBackThroughItsOtherHandle) {
  CookedPty pty;
  if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  Link(pty.name, "DOOR.SYS");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    files.OpenFile("DOOR.SYS", 1, kDefaultRecordLength, FileMode::Input);
    files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
    files.CloseFiles({1});
    if (pty.AsFound()) ::_exit(4);  // put back while number 2 still has it
    ::raise(SIGTERM);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_TRUE(pty.AsFound()) << "left raw";
}

// The record that puts terminals back has room for a few: a terminal beyond them is not made
// raw but refused, as a device that cannot be set up, and the others are put back as found.
TEST_F(NodeDir, TerminalBeyondTheRecordsRoomIsRefusedUnchanged) {
  CookedPty ptys[4];
  const char* const names[] = {"A.TXT", "B.TXT", "C.TXT", "D.TXT"};
  for (int i = 0; i < 4; ++i) {
    if (!ptys[i].Open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    Link(ptys[i].name, names[i]);
  }
  for (int i = 0; i < 3; ++i) {
    files.OpenFile(names[i], i + 1, kDefaultRecordLength, FileMode::Input);
    EXPECT_FALSE(ptys[i].AsFound()) << names[i] << " raw while open";
  }
  EXPECT_FAILS_WITH(files.OpenFile(names[3], 4, kDefaultRecordLength, FileMode::Input),
                    ErrorCode::DeviceIoError);
  EXPECT_TRUE(ptys[3].AsFound());
  EXPECT_EQ(files.FindFile(4), nullptr);
  files.CloseFiles();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ptys[i].AsFound()) << names[i];
}

// A call of the layer that fails as the kernel would: `times` calls set `error` and fail, the
// ones after them are the real call.
struct Fault {
  static inline int error = 0;
  static inline int times = 0;
  static inline int seen = 0;  // calls made of the faulty entry, failed or not
  static void Plan(int e, int n) { error = e, times = n, seen = 0; }
  static bool Now() {
    ++seen;
    if (times == 0) return false;
    --times;
    errno = error;
    return true;
  }
};

PosixCalls WithFaultyCall(const std::string& call) {
  PosixCalls calls = SystemCalls();
  if (call == "close") {
    // Linux closes the descriptor even when close reports an error.
    calls.close = [](int fd) {
      const bool fail = Fault::Now();
      const int closed = ::close(fd);
      if (fail) errno = Fault::error;
      return fail ? -1 : closed;
    };
  } else if (call == "ftruncate") {
    calls.ftruncate = [](int fd, off_t length) {
      return Fault::Now() ? -1 : ::ftruncate(fd, length);
    };
  } else if (call == "write") {
    calls.write = [](int fd, const void* data, std::size_t size) {
      return Fault::Now() ? ssize_t{-1} : ::write(fd, data, size);
    };
  } else if (call == "read") {
    calls.read = [](int fd, void* buffer, std::size_t size) {
      return Fault::Now() ? ssize_t{-1} : ::read(fd, buffer, size);
    };
  }
  return calls;
}

// What each call on a stored file answers when the kernel refuses it, or breaks in with a
// signal, which is tried again.
TEST(PosixCallFaults, TransfersAnswerAsTheKernelRefusesThem) {
  struct Row {
    const char* call;
    int error;
    int times;  // calls that fail
    Condition expected;
    std::size_t moved;  // bytes written or read
    int calls;          // calls made: one more than fail where a signal is tried again
  } const rows[] = {
      {"close", ENOSPC, 1, Condition::MediumFull, 0, 1},
      {"close", EDQUOT, 1, Condition::MediumFull, 0, 1},
      {"close", EINTR, 1, Condition::Ok, 0, 1},  // the descriptor is gone: not closed again
      {"close", EIO, 1, Condition::HardwareFailure, 0, 1},
      {"ftruncate", EINTR, 2, Condition::Ok, 0, 3},
      {"ftruncate", EIO, 1, Condition::HardwareFailure, 0, 1},
      {"ftruncate", EROFS, 1, Condition::WriteProtected, 0, 1},
      {"write", ENOSPC, 1, Condition::Ok, 0, 1},  // a short count: the medium is full
      {"write", EFBIG, 1, Condition::Ok, 0, 1},
      {"write", EINTR, 1, Condition::Ok, 4, 2},
      {"write", EIO, 1, Condition::HardwareFailure, 0, 1},
      {"read", EINTR, 1, Condition::Ok, 4, 2},
      {"read", EIO, 1, Condition::HardwareFailure, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.call << " " << std::strerror(row.error));
    TempDir dir;
    ScopedChdir in(dir.path());
    dir.Write("A.TXT", "data");
    PosixFileSystem fs(WithFaultyCall(row.call));
    const std::string call = row.call;
    Handle h = -1;
    ASSERT_EQ(call == "read" ? fs.OpenRead("A.TXT", h) : fs.OpenWrite("A.TXT", h), Condition::Ok);
    Fault::Plan(row.error, row.times);
    std::size_t moved = 0;
    char buffer[8];
    const Condition answer = call == "close"       ? fs.Close(h)
                             : call == "ftruncate" ? fs.Truncate(h)
                             : call == "write"     ? fs.Write(h, "new!", 4, moved)
                                                   : fs.Read(h, buffer, sizeof buffer, moved);
    EXPECT_EQ(answer, row.expected);
    EXPECT_EQ(moved, row.moved);
    EXPECT_EQ(Fault::seen, row.calls);
    if (call == "ftruncate" && answer == Condition::Ok) {
      EXPECT_EQ(dir.Read("A.TXT"), "");
    }
    Fault::Plan(0, 0);
    if (call != "close") {
      EXPECT_EQ(fs.Close(h), Condition::Ok);
    }
  }
}

// A terminal that refuses its raw settings keeps what it had, and the record that would put
// them back is freed: nothing is put back later, and its place serves the next terminal.
TEST_F(NodeDir, TerminalThatRefusesRawModeLeavesNothingRecorded) {
  CookedPty pty;
  if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  Link(pty.name, "DOOR.SYS");
  PosixCalls calls = SystemCalls();
  calls.tcsetattr = [](int fd, int when, const termios* settings) {
    return Fault::Now() ? -1 : ::tcsetattr(fd, when, settings);
  };
  PosixFileSystem faulty(calls);
  Handle h = -1;
  ASSERT_EQ(faulty.OpenRead("DOOR.SYS", h), Condition::Ok);
  Fault::Plan(EIO, 1);
  EXPECT_EQ(faulty.MakeRaw(h), Condition::HardwareFailure);
  EXPECT_EQ(SettingsFound(h), nullptr) << "still recorded";
  EXPECT_TRUE(pty.AsFound());
  Fault::Plan(0, 0);
  EXPECT_EQ(faulty.Close(h), Condition::Ok);
  EXPECT_EQ(Fault::seen, 0) << "put back at the close what was never changed";
  EXPECT_TRUE(pty.AsFound());
}

// A terminal whose descriptor cannot be made to wait is refused, and its descriptor closed.
TEST_F(NodeDir, TerminalThatCannotBeMadeToWaitIsClosed) {
  CookedPty pty;
  if (!pty.Open()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  Link(pty.name, "DOOR.SYS");
  static int g_fd;
  g_fd = -1;
  PosixCalls calls = SystemCalls();
  calls.set_status_flags = [](int fd, int) {
    g_fd = fd;
    errno = EIO;
    return -1;
  };
  PosixFileSystem faulty(calls);
  Handle h = -1;
  EXPECT_EQ(faulty.OpenRead("DOOR.SYS", h), Condition::HardwareFailure);
  EXPECT_EQ(h, -1);
  ASSERT_GE(g_fd, 0) << "the terminal was never asked";
  EXPECT_EQ(::fcntl(g_fd, F_GETFD), -1) << "descriptor " << g_fd << " left open";
}

// A listing that fails says why, is never taken for an empty directory, and closes the
// directory; a current directory that cannot be named is ".".
TEST(PosixCallFaults, ListingAndCurrentDirectoryThatFail) {
  TempDir dir;
  ScopedChdir in(dir.path());
  dir.Write("A.TXT", "data");
  struct Names final : NameVisitor {
    int seen = 0;
    void Visit(std::string_view) override { ++seen; }
  };
  static int g_closed;
  for (const int error : {EIO, EOVERFLOW}) {
    SCOPED_TRACE(std::strerror(error));
    PosixCalls calls = SystemCalls();
    Fault::Plan(error, 1);
    calls.readdir = [](DIR* d) -> dirent* { return Fault::Now() ? nullptr : ::readdir(d); };
    calls.closedir = [](DIR* d) { return ++g_closed, ::closedir(d); };
    g_closed = 0;
    PosixFileSystem faulty(calls);
    Names names;
    EXPECT_EQ(faulty.VisitCurrentDirectoryNames(names), ConditionFromErrno(error));
    EXPECT_NE(ConditionFromErrno(error), Condition::Ok);
    EXPECT_EQ(g_closed, 1);
  }
  for (const int error : {ERANGE, EACCES}) {
    SCOPED_TRACE(std::strerror(error));
    PosixCalls calls = SystemCalls();
    Fault::Plan(error, 1000);
    calls.getcwd = [](char* buffer, std::size_t size) {
      return Fault::Now() ? nullptr : ::getcwd(buffer, size);
    };
    PosixFileSystem faulty(calls);
    EXPECT_EQ(faulty.CurrentDirectory(), ".");
    EXPECT_LT(Fault::seen, 20)
        << "a current directory too long to name is asked for a bounded time";
  }
  Fault::Plan(0, 0);
}
}  // namespace
}  // namespace zephron

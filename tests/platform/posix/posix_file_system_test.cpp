// What only the POSIX layer has: its errno, a full device, FIFOs and terminals under the
// program's names. What every system's layer shares is in file_system_contract_test.cpp.
#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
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
        : where == "read"        ? ReadError(row.condition, FileKind::Disk)
        : where == "write-out"   ? WriteOutError(row.condition, FileKind::Disk)
                                 : CloseError(row.condition, FileKind::Disk);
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

// Names that lead to a device or a FIFO work by the device rules: one byte at a time, no cut
// to zero (a FIFO cannot be cut), and byte 26 kept from the device.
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
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the handle is given back: no writer is left";
  ::close(reader);
}

TEST_F(NodeDir, ScreenToTheNullDevice) {
  Link("/dev/null", "ZEPHRON.ANS");
  files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
  EXPECT_EQ(files.FindFile(3)->kind, FileKind::Device);
  EXPECT_FALSE(files.FindFile(3)->truncate_pending);
  files.CloseFiles({3});
  WriteScreen({"a line", std::string(2000, 'x')});
  EXPECT_EQ(files.OpenCount(), 0u);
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

}  // namespace
}  // namespace zephron

// A drop file far larger than the string space ends the run with its report, and the
// program never holds more than a small part of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "platform/posix/posix_child.h"
#include "platform/posix/posix_file_system.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEPHRON_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEPHRON_UNDER_ASAN 1
#endif
#endif

namespace zephron {
namespace {

using testing::TempDir;

// The program in `dir` with no terminal, standard input /dev/null and standard output captured.
testing::ChildRun RunIn(const std::filesystem::path& dir) {
  return testing::RunDetached(testing::DetachedSetup(dir));
}

// Writes `size` bytes of `byte` to `path` in large writes.
void WriteRepeated(const std::filesystem::path& path, std::size_t size, char byte,
                   const std::string& tail = {}) {
  const std::string chunk(std::size_t{1} << 20, byte);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (std::size_t left = size; left > 0;) {
    const std::size_t take = std::min(left, chunk.size());
    ASSERT_EQ(::write(fd, chunk.data(), take), static_cast<ssize_t>(take));
    left -= take;
  }
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

constexpr char kOutOfStringSpace[] =
    "\r\nOut of string space in module ZEPHRON  at address 1000:0060\r\n";

// The peak memory of a run of the program in `dir`, measured on the program alone, and the run.
testing::ChildRun RunMeasured(const std::filesystem::path& dir, long& peak_kib) {
  testing::ChildRun run = testing::RunMeasuringPeak(testing::DetachedSetup(dir), peak_kib);
  ::testing::Test::RecordProperty("peak_rss_kib", static_cast<int>(peak_kib));
  return run;
}

// A run's peak memory, measured on the program alone, stays small. Under AddressSanitizer or an
// emulator the figure is theirs: the test then skips, its other checks made.
void ExpectSmallPeak(long peak_kib) {
  ASSERT_GT(peak_kib, 0) << "the probe reported no peak";
#ifdef ZEPHRON_UNDER_ASAN
  GTEST_SKIP() << "peak memory not checked under AddressSanitizer, whose shadow memory and "
                  "quarantine dwarf the program's own (peak "
               << peak_kib << " KiB)";
#else
  if (auto why = testing::Emulated()) {
    GTEST_SKIP() << "the peak measured is the emulator's: " << *why;
  }
  EXPECT_LT(peak_kib, 4 * 1024) << "peak RSS in KiB";
#endif
}

TEST(StringSpaceRun, HugeDropFileWithoutDelimiterRunsOutOfStringSpace) {
  TempDir node;
  std::filesystem::copy_file(testing::kExampleNode / "ZEPHRON.CFG", node / "ZEPHRON.CFG");
  constexpr std::size_t kFileSize = std::size_t{64} << 20;
  WriteRepeated(node / "DOOR.SYS", kFileSize, 'A');
  ASSERT_EQ(std::filesystem::file_size(node / "DOOR.SYS"), kFileSize);

  long peak_kib = 0;
  const testing::ChildRun run = RunMeasured(node.path(), peak_kib);
  EXPECT_EQ(run.out, kOutOfStringSpace);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_FALSE(std::filesystem::exists(node / "ZEPHRON.ANS"));
  ExpectSmallPeak(peak_kib);
}

// A first run without ZEPHRON.ANS looks through the directory for another spelling of it.
// However many names a user put there, the run holds one of them at a time.
TEST(StringSpaceRun, LargeDirectoryCostsNoMemoryForItsNames) {
  TempDir node;
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
    std::filesystem::copy_file(testing::kExampleNode / name, node / name);
  }
  constexpr int kNames = 100'000;
  std::string name(107, 'n');
  for (int i = 0; i < kNames; ++i) {
    const std::string number = std::to_string(i);
    std::copy(number.begin(), number.end(), name.begin());
    const int fd = ::open((node / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  long peak_kib = 0;
  const testing::ChildRun run = RunMeasured(node.path(), peak_kib);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_TRUE(std::filesystem::exists(node / "ZEPHRON.ANS"));
  // Listed whole, the names alone would take over 10 MiB.
  ExpectSmallPeak(peak_kib);
}

// The configuration items are still held while the drop file is read, so they count too.
TEST(StringSpaceRun, ConfigurationItemsCountWhileTheDropFileIsRead) {
  TempDir node;
  const std::string line(kStringSpace / 2 + 1, 'c');
  WriteRepeated(node / "ZEPHRON.CFG", 0, 'x',
                line + "\r\nMystic BBS\r\nx\r\nx\r\nDana\r\nx\r\nCOM1\r\n");
  std::string rest = "\r\n";
  for (int item = 2; item <= 16; ++item) rest += std::to_string(item) + "\r\n";
  WriteRepeated(node / "DOOR.SYS", kStringSpace / 2, 'd', rest);
  const testing::ChildRun run = RunIn(node.path());
  EXPECT_EQ(run.out, kOutOfStringSpace);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_FALSE(std::filesystem::exists(node / "ZEPHRON.ANS"));
}

// A drop file of zeros, as a crash can leave behind, sparse and far larger than the bound.
TEST(StringSpaceRun, SparseFileOfZerosEndsAtTheBoundOnWork) {
  TempDir node;
  std::filesystem::copy_file(testing::kExampleNode / "ZEPHRON.CFG", node / "ZEPHRON.CFG");
  {
    const int fd = ::open((node / "DOOR.SYS").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0) << std::strerror(errno);
    ::close(fd);
  }
  const testing::ChildRun run = RunIn(node.path());
  EXPECT_EQ(run.out, kOutOfStringSpace);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();

  // The same file through the file table: it has read no further than the bound.
  const testing::ScopedChdir in(node.path());
  PosixFileSystem posix;
  FileTable files(posix);
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  ItemReader reader(files);
  reader.BeginRead(2);
  std::string slot;
  EXPECT_FAILS_WITH(reader.ReadStringItem(slot), ErrorCode::OutOfStringSpace);
  const off_t offset = ::lseek(files.FindFile(2)->handle, 0, SEEK_CUR);
  EXPECT_LE(offset, static_cast<off_t>(kItemLookLimit + kBlockSize));
  EXPECT_GE(offset, static_cast<off_t>(kItemLookLimit));
  files.CloseFiles();
}

// A FIFO that a writer keeps feeding zeros, like a link to /dev/zero: read a byte at a time,
// it ends at the bound, and the writer finds the reader gone.
TEST(StringSpaceRun, FifoFedZerosEndsAtTheBoundOnWork) {
  TempDir node;
  const std::string fifo = (node / "DOOR.SYS").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::size_t written = 0;
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Twice the bound at most, so that a reader without one meets an end and the test ends.
    const std::string zeros(65536, '\0');
    for (ssize_t n; written < 2 * kItemLookLimit &&
                    ((n = ::write(fd, zeros.data(), zeros.size())) > 0 || errno == EINTR);) {
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::size_t pipe_size = 0;
  {
    PosixFileSystem posix;
    FileTable files(posix);
    files.OpenFile(fifo, 2, kDefaultRecordLength, FileMode::Input);
    pipe_size = static_cast<std::size_t>(::fcntl(files.FindFile(2)->handle, F_GETPIPE_SZ));
    ItemReader reader(files);
    reader.BeginRead(2);
    std::string slot;
    EXPECT_FAILS_WITH(reader.ReadStringItem(slot), ErrorCode::OutOfStringSpace);
    files.CloseFiles();
  }
  writer.join();
  ::sigaction(SIGPIPE, &old, nullptr);
  // What the reader took is what was written less what the pipe still held.
  EXPECT_GE(written, kItemLookLimit);
  EXPECT_LE(written, kItemLookLimit + pipe_size) << "bytes taken beyond the bound";
}

}  // namespace
}  // namespace zephron

// The file table over the real file system, in a fresh directory, and the same cases over the
// fake, so that the fake cannot drift from what the system does. Then what only the real
// system has: its errno, devices, FIFOs and terminals.
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
#include "support/fake_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::AppendText;
using testing::Call;
using testing::FailureOf;
using testing::FakeFileSystem;
using testing::NextItem;
using testing::Op;
using testing::ScopedChdir;
using testing::TempDir;

// A component of 200 bytes, repeated to make a node directory as deep as a test needs.
const std::string kLevel(200, 'd');

class FakeBackend {
 public:
  FileSystem& fs() { return fake_; }
  FakeFileSystem& fake() { return fake_; }
  void Make(const std::string& name, const std::string& data) { fake_.Add(name, data); }
  void MakeDirectory(const std::string& name) { fake_.AddDirectory(name); }
  std::optional<std::string> Content(const std::string& name) const {
    if (!fake_.Exists(name)) return std::nullopt;
    return fake_.Content(name);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_EQ(testing::ListNames(fake_, names), Condition::Ok);
    std::sort(names.begin(), names.end());
    return names;
  }
  bool IsOpen(Handle handle) const { return fake_.IsOpen(handle); }
  std::size_t OpenHandles() const { return fake_.OpenHandles(); }
  void GoDeep(std::size_t length) {
    std::string path = "/node";
    while (path.size() <= length) path += "/" + kLevel;
    fake_.SetCurrentDirectory(path);
  }

 private:
  FakeFileSystem fake_;
};

std::size_t DescriptorsInUse() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// A fresh directory that is the current one. Names are relative, so a directory deeper than
// any path the system takes whole still works.
class PosixBackend {
 public:
  ~PosixBackend() { Climb(); }
  FileSystem& fs() { return posix_; }
  void Make(const std::string& name, const std::string& data) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  void MakeDirectory(const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0755), 0); }
  std::optional<std::string> Content(const std::string& name) const {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data = testing::ReadAll(fd);
    ::close(fd);
    return data;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (dir) ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  bool IsOpen(Handle handle) const { return ::fcntl(handle, F_GETFD) != -1; }
  std::size_t OpenHandles() const { return DescriptorsInUse() - baseline_; }
  void GoDeep(std::size_t length) {
    while (std::filesystem::current_path().string().size() <= length) {
      ASSERT_EQ(::mkdir(kLevel.c_str(), 0755), 0) << std::strerror(errno);
      ASSERT_EQ(::chdir(kLevel.c_str()), 0) << std::strerror(errno);
      ++depth_;
    }
  }

 private:
  // Removing a tree deeper than the longest path goes one level at a time.
  void Climb() {
    for (; depth_ > 0; --depth_) {
      for (const std::string& name : Names()) ::unlink(name.c_str());
      if (::chdir("..") != 0 || ::rmdir(kLevel.c_str()) != 0) return;
    }
  }

  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  PosixFileSystem posix_;
  std::size_t baseline_ = DescriptorsInUse();
  int depth_ = 0;
};

template <typename Backend>
class BothFileSystems : public ::testing::Test {
 protected:
  static constexpr bool kFake = std::is_same_v<Backend, FakeBackend>;
};

struct BackendNames {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, FakeBackend> ? "Fake" : "Posix";
  }
};
using Backends = ::testing::Types<FakeBackend, PosixBackend>;
TYPED_TEST_SUITE(BothFileSystems, Backends, BackendNames);

struct Opening {
  std::string name;
  int number;
  FileMode mode;
  RecordLength length = kDefaultRecordLength;
};

void Open(FileTable& files, const Opening& o) {
  files.OpenFile(o.name, o.number, o.length, o.mode);
}

// Every byte value, byte 26 among them, over and over.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

// A refused open leaves every number as it was, every file as it was, and no handle held.
TYPED_TEST(BothFileSystems, RefusedOpens) {
  using E = ErrorCode;
  const auto In = FileMode::Input;
  const auto Out = FileMode::Output;
  const std::string name129 = std::string(125, 'N') + ".TXT";
  struct Case {
    const char* what;
    std::vector<Opening> before;
    Opening open;
    ErrorCode expected;
  } const cases[] = {
      {"number in use", {{"A.TXT", 1, In}}, {"B.TXT", 1, In}, E::FileAlreadyOpen},
      {"number in use, output of a new file", {{"A.TXT", 1, In}}, {"NEW.ANS", 1, Out},
       E::FileAlreadyOpen},
      {"output of a file open for input under another number", {{"ZEPHRON.ANS", 1, In}},
       {"ZEPHRON.ANS", 2, Out}, E::FileAlreadyOpen},
      {"output of a file open for output", {{"ZEPHRON.ANS", 1, Out}}, {"ZEPHRON.ANS", 2, Out},
       E::FileAlreadyOpen},
      {"output of door.sys while DOOR.SYS is open", {{"DOOR.SYS", 1, In}}, {"door.sys", 2, Out},
       E::FileAlreadyOpen},
      {"output of ./ZEPHRON.ANS while ZEPHRON.ANS is open", {{"ZEPHRON.ANS", 1, In}},
       {".//ZEPHRON.ANS", 2, Out}, E::FileAlreadyOpen},
      {"number 0", {}, {"A.TXT", 0, In}, E::BadFileNameOrNumber},
      {"number 256", {}, {"A.TXT", 256, In}, E::BadFileNameOrNumber},
      {"number -1", {}, {"A.TXT", -1, Out}, E::BadFileNameOrNumber},
      {"empty name", {}, {"", 1, In}, E::BadFileNameOrNumber},
      {"a bar in the name is tested before the number", {}, {"A|B", 0, In}, E::BadFileName},
      {"asterisk in the last component", {}, {"*.SYS", 1, In}, E::BadFileName},
      {"question mark in the last component, output", {}, {"DOOR.SY?", 1, Out}, E::BadFileName},
      {"wild card in a directory is no name error", {}, {"A*/DOOR.SYS", 1, In}, E::PathNotFound},
      {"forbidden byte", {}, {"A+B.TXT", 1, Out}, E::BadFileName},
      {"control byte", {}, {"A\tB.TXT", 1, In}, E::BadFileName},
      {"two dots in a component", {}, {"A.B.TXT", 1, In}, E::BadFileName},
      {"130 characters", {}, {name129 + "X", 1, Out}, E::BadFileName},
      {"129 characters pass the name check", {}, {name129, 1, In}, E::FileNotFound},
      {"LPT1: under a free number", {}, {"LPT1:", 1, Out}, E::DeviceUnavailable},
      {"com2:anything", {}, {"com2:anything", 5, In}, E::DeviceUnavailable},
      {"a device under a number in use", {{"A.TXT", 1, In}}, {"LPT1:", 1, Out},
       E::FileAlreadyOpen},
      {"a device under number 0", {}, {"Kybd:", 0, In}, E::BadFileNameOrNumber},
      {"record length 0", {}, {"A.TXT", 1, In, RecordLength{0}}, E::IllegalFunctionCall},
      {"missing file", {}, {"MISSING.TXT", 2, In}, E::FileNotFound},
      {"missing directory, input", {}, {"NODIR/A.TXT", 1, In}, E::PathNotFound},
      {"missing directory, output", {}, {"NODIR/NEW.ANS", 1, Out}, E::PathNotFound},
      {"a file where a directory should be", {}, {"A.TXT/B.TXT", 1, In}, E::PathNotFound},
      {"DOOR.SYS is a directory", {}, {"DIR.SYS", 2, In}, E::PathFileAccessError},
      {"ZEPHRON.ANS is a directory", {}, {"DIR.SYS", 3, Out}, E::PathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeParam backend;
    for (const char* name : {"A.TXT", "B.TXT", "DOOR.SYS", "ZEPHRON.ANS"}) {
      backend.Make(name, std::string("content of ") + name);
    }
    backend.MakeDirectory("DIR.SYS");
    const std::vector<std::string> names = backend.Names();
    FileTable files(backend.fs());
    std::vector<const FileEntry*> entries;
    for (const Opening& o : c.before) {
      Open(files, o);
      entries.push_back(files.FindFile(o.number));
    }

    EXPECT_FAILS_WITH(Open(files, c.open), c.expected);

    for (std::size_t i = 0; i < c.before.size(); ++i) {
      EXPECT_EQ(files.FindFile(c.before[i].number), entries[i]) << "earlier open " << i;
    }
    if (std::none_of(c.before.begin(), c.before.end(),
                     [&](const Opening& o) { return o.number == c.open.number; })) {
      EXPECT_EQ(files.FindFile(c.open.number), nullptr);
    }
    EXPECT_EQ(files.OpenCount(), c.before.size());
    EXPECT_EQ(backend.OpenHandles(), c.before.size());
    EXPECT_EQ(backend.Names(), names);
    for (const char* name : {"A.TXT", "B.TXT", "DOOR.SYS", "ZEPHRON.ANS"}) {
      EXPECT_EQ(backend.Content(name), std::string("content of ") + name);
    }
  }
}

// The file open under a number that another open wanted goes on from where it was.
TYPED_TEST(BothFileSystems, NumberInUseLeavesTheOpenFileWhereItWas) {
  TypeParam backend;
  backend.Make("ZEPHRON.CFG", "one,two,three\r\n");
  backend.Make("DOOR.SYS", "other\r\n");
  FileTable files(backend.fs());
  files.OpenFile("ZEPHRON.CFG", 1, kDefaultRecordLength, FileMode::Input);
  ItemReader reader(files);
  reader.BeginRead(1);
  EXPECT_EQ(NextItem(reader), "one");
  const FileEntry* entry = files.FindFile(1);
  const Handle handle = entry->handle;
  EXPECT_FAILS_WITH(files.OpenFile("DOOR.SYS", 1, kDefaultRecordLength, FileMode::Input),
                    ErrorCode::FileAlreadyOpen);
  ASSERT_EQ(files.FindFile(1), entry);
  EXPECT_EQ(entry->handle, handle);
  EXPECT_TRUE(backend.IsOpen(handle));
  EXPECT_EQ(NextItem(reader), "two");
  EXPECT_EQ(NextItem(reader), "three");
}

// One file may be read under several numbers, each with its own buffer and position; a
// close and a new open read it again from its start.
TYPED_TEST(BothFileSystems, InputOpensOfOneFileEachReadFromTheStart) {
  TypeParam backend;
  backend.Make("DOOR.SYS", "a,b,c\r\n");
  FileTable files(backend.fs());
  files.OpenFile("DOOR.SYS", 1, kDefaultRecordLength, FileMode::Input);
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  ItemReader one(files), two(files);
  one.BeginRead(1);
  two.BeginRead(2);
  EXPECT_EQ(NextItem(one), "a");
  EXPECT_EQ(NextItem(one), "b");
  EXPECT_EQ(NextItem(two), "a");
  EXPECT_EQ(NextItem(one), "c");
  files.CloseFiles({1});
  files.OpenFile("DOOR.SYS", 1, kDefaultRecordLength, FileMode::Input);
  one.BeginRead(1);
  EXPECT_EQ(NextItem(one), "a");
  EXPECT_EQ(NextItem(two), "b");
  EXPECT_EQ(backend.Content("DOOR.SYS"), "a,b,c\r\n");
}

// A name is found in any letter case; when several spellings exist the choice is fixed: the
// name as given, else the smallest spelling in byte order. Output goes to the same file.
TYPED_TEST(BothFileSystems, LetterCaseOfTheName) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each holds its own name
    std::string opened;
    std::optional<std::string> found;  // nullopt: not found
  } const cases[] = {
      {"written as door.sys, opened as DOOR.SYS", {"door.sys"}, "DOOR.SYS", "door.sys"},
      {"several spellings: the smallest in byte order", {"door.sys", "Door.Sys", "DOOR.sys"},
       "DOOR.SYS", "DOOR.sys"},
      {"the exact spelling wins", {"DOOR.SYS", "Door.sys", "door.sys"}, "door.sys", "door.sys"},
      {"the exact spelling wins over smaller ones", {"DOOR.SYS", "door.sys", "Door.sys"},
       "Door.sys", "Door.sys"},
      {"more than letter case differs", {"DOOR.SYS.BAK", "DOOR.SY"}, "DOOR.SYS", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeParam backend;
    for (const std::string& name : c.files) backend.Make(name, name);
    const std::vector<std::string> names = backend.Names();
    FileTable files(backend.fs());
    if (!c.found) {
      EXPECT_FAILS_WITH(files.OpenFile(c.opened, 2, kDefaultRecordLength, FileMode::Input),
                        ErrorCode::FileNotFound);
      continue;
    }
    files.OpenFile(c.opened, 2, kDefaultRecordLength, FileMode::Input);
    FileEntry& entry = *files.FindFile(2);
    ASSERT_TRUE(files.FillBuffer(entry));
    EXPECT_EQ(std::string(entry.buffer.data(), entry.count), *c.found);
    files.CloseFiles();

    files.OpenFile(c.opened, 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, "new");
    files.CloseFiles();
    EXPECT_EQ(backend.Names(), names) << "no file of a new spelling";
    for (const std::string& name : c.files) {
      EXPECT_EQ(backend.Content(name), name == *c.found ? "new" : name) << name;
    }
  }
}

TYPED_TEST(BothFileSystems, MissingFileLeavesTheNumberFreeAtOnce) {
  TypeParam backend;
  FileTable files(backend.fs());
  EXPECT_FAILS_WITH(files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input),
                    ErrorCode::FileNotFound);
  EXPECT_EQ(files.FindFile(2), nullptr);
  EXPECT_EQ(backend.OpenHandles(), 0u);
  backend.Make("DOOR.SYS", "caller\r\n");
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  ItemReader reader(files);
  reader.BeginRead(2);
  EXPECT_EQ(NextItem(reader), "caller");
}

// The length limit is the name's as given, not the node directory's: a BBS may keep its
// nodes anywhere, however deep.
TYPED_TEST(BothFileSystems, DeepNodeDirectory) {
  for (std::size_t depth : {kMaxNameLength + 1, std::size_t{5000}}) {
    SCOPED_TRACE(::testing::Message() << "deeper than " << depth);
    TypeParam backend;
    backend.GoDeep(depth);
    if (::testing::Test::HasFatalFailure()) return;
    backend.Make("ZEPHRON.CFG", "a,b\r\n");
    FileTable files(backend.fs());
    files.OpenFile("ZEPHRON.CFG", 1, kDefaultRecordLength, FileMode::Input);
    ItemReader reader(files);
    reader.BeginRead(1);
    EXPECT_EQ(NextItem(reader), "a");
    EXPECT_FAILS_WITH(files.OpenFile("zephron.cfg", 2, kDefaultRecordLength, FileMode::Output),
                      ErrorCode::FileAlreadyOpen);
    EXPECT_FAILS_WITH(files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input),
                      ErrorCode::FileNotFound);
    files.CloseFiles({1});
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, "screen");
    files.CloseFiles({3});
    EXPECT_EQ(backend.Content("ZEPHRON.ANS"), "screen");
  }
}

// Output keeps the earlier content until the first write-out, which cuts the file first;
// afterwards the file holds exactly the bytes appended, byte 26 among them and none added.
TYPED_TEST(BothFileSystems, OutputHoldsExactlyWhatWasAppended) {
  struct Case {
    const char* what;
    std::optional<std::string> earlier;  // nullopt: the file does not exist
    std::size_t appended;
    std::vector<std::size_t> writes;  // the write-outs, seen in the fake's log
  } const cases[] = {
      {"new file, nothing written", std::nullopt, 0, {}},
      {"longer file, nothing written", std::string(2000, 'o'), 0, {}},
      {"new file, 1,000 bytes", std::nullopt, 1000, {512, 488}},
      {"longer file, 100 bytes", std::string(2000, 'o'), 100, {100}},
      {"shorter file, a block and a byte", "short", 513, {512, 1}},
      {"two blocks exactly", std::nullopt, 1024, {512, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeParam backend;
    if (c.earlier) backend.Make("ZEPHRON.ANS", *c.earlier);
    FileTable files(backend.fs());
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    const std::string before = c.earlier.value_or("");
    EXPECT_EQ(backend.Content("ZEPHRON.ANS"), before) << "after the open";
    const std::string data = Pattern(c.appended);
    const std::size_t first = std::min(c.appended, kBlockSize);
    AppendText(files, 3, data.substr(0, first));
    EXPECT_EQ(backend.Content("ZEPHRON.ANS"), before) << "with a full buffer";
    if (c.appended > kBlockSize) {
      AppendText(files, 3, data.substr(first, 1));
      EXPECT_EQ(backend.Content("ZEPHRON.ANS"), data.substr(0, kBlockSize)) << "a byte more";
      AppendText(files, 3, data.substr(first + 1));
    }
    files.CloseFiles({3});
    EXPECT_EQ(backend.Content("ZEPHRON.ANS"), data);
    EXPECT_EQ(files.FindFile(3), nullptr);
    EXPECT_EQ(backend.OpenHandles(), 0u);
    if constexpr (TestFixture::kFake) {
      std::vector<std::size_t> writes;
      for (const Call& call : backend.fake().LogOf(Op::Write)) writes.push_back(call.size);
      EXPECT_EQ(writes, c.writes);
      EXPECT_EQ(backend.fake().LogOf(Op::Truncate).size(), 1u);
    }
  }
}

// The calls of the seam, answered alike by both.
TYPED_TEST(BothFileSystems, SeamContract) {
  TypeParam backend;
  FileSystem& fs = backend.fs();
  backend.Make("IN.TXT", "abc");
  backend.Make("OUT.TXT", "abcdef");
  backend.MakeDirectory("SUB");
  Handle h = -1;
  EXPECT_EQ(fs.OpenRead("MISSING", h), Condition::NotFound);
  EXPECT_EQ(fs.OpenWrite("MISSING", h), Condition::NotFound);
  EXPECT_EQ(fs.OpenRead("NODIR/IN.TXT", h), Condition::PathNotFound);
  EXPECT_EQ(fs.Create("NODIR/NEW.TXT", h), Condition::PathNotFound);
  EXPECT_EQ(fs.OpenRead("IN.TXT/X", h), Condition::PathNotFound);
  EXPECT_EQ(fs.OpenRead("SUB", h), Condition::AccessDenied);
  EXPECT_EQ(fs.OpenWrite("SUB", h), Condition::AccessDenied);
  EXPECT_EQ(fs.Create("SUB", h), Condition::AccessDenied);
  EXPECT_EQ(backend.OpenHandles(), 0u);

  // Read to the end, then reads of nothing; the close frees the handle.
  ASSERT_EQ(fs.OpenRead("IN.TXT", h), Condition::Ok);
  EXPECT_FALSE(fs.IsDevice(h));
  char buffer[kBlockSize];
  std::size_t got = 99;
  EXPECT_EQ(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok);
  EXPECT_EQ(std::string(buffer, got), "abc");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok);
    EXPECT_EQ(got, 0u);
  }
  std::size_t taken = 0;
  EXPECT_NE(fs.Write(h, "x", 1, taken), Condition::Ok) << "written through a read handle";
  EXPECT_EQ(fs.Close(h), Condition::Ok);
  EXPECT_FALSE(backend.IsOpen(h));
  EXPECT_NE(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok) << "read after the close";
  EXPECT_NE(fs.Close(h), Condition::Ok) << "closed twice";

  // Writes go at the position and overwrite; the cut empties the file.
  ASSERT_EQ(fs.OpenWrite("OUT.TXT", h), Condition::Ok);
  EXPECT_NE(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok) << "read through a write handle";
  EXPECT_EQ(fs.Write(h, "XY", 2, taken), Condition::Ok);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(backend.Content("OUT.TXT"), "XYcdef");
  EXPECT_EQ(fs.Truncate(h), Condition::Ok);
  EXPECT_EQ(backend.Content("OUT.TXT"), "");
  EXPECT_EQ(fs.Close(h), Condition::Ok);

  // Creation gives an empty file and leaves an existing one as it is.
  ASSERT_EQ(fs.Create("NEW.TXT", h), Condition::Ok);
  EXPECT_EQ(fs.Close(h), Condition::Ok);
  EXPECT_EQ(backend.Content("NEW.TXT"), "");
  ASSERT_EQ(fs.Create("IN.TXT", h), Condition::Ok);
  EXPECT_EQ(fs.Close(h), Condition::Ok);
  EXPECT_EQ(backend.Content("IN.TXT"), "abc");

  std::vector<std::string> listed;
  ASSERT_EQ(testing::ListNames(fs, listed), Condition::Ok);
  for (const char* name : {"IN.TXT", "OUT.TXT", "NEW.TXT", "SUB"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  }
  EXPECT_EQ(fs.CurrentDirectory().front(), '/');
  EXPECT_EQ(backend.OpenHandles(), 0u);
}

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
  for (struct pollfd p {fd, POLLIN, 0};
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
  writer.WriteText("a\x1a" "b");
  EXPECT_EQ(ReadBytes(reader, 1), "a") << "the last byte waits for the line end";
  writer.WriteLine("\x1a" "c\x1a");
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
  const std::string data = "a\x1a" "b,c\r\n";
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(writer);
  ItemReader reader(files);
  reader.BeginRead(2);
  EXPECT_EQ(NextItem(reader), "a\x1a" "b");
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
  termios found {};
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  found.c_oflag |= OPOST | ONLCR;  // a cooked terminal would add CR before LF
  found.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &found), 0);
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  Link(slave_name, "ZEPHRON.ANS");
  Link(slave_name, "DOOR.SYS");

  WriteScreen({"a\nb"});
  EXPECT_EQ(ReadBytes(master, 5), "a\nb\r\n") << "bytes passed untranslated";
  termios now {};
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

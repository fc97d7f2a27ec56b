// What only the Win32 file layer has, under the file table: sharing with other users of a
// file, a mapping, the read-only attribute, a full disk, devices, and a node directory whose
// path is not ASCII. What
// every system's layer shares is in file_system_contract_test.cpp.
#include "platform/win32/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::AppendText;
using testing::NextItem;
using testing::ReadFile;
using testing::ScopedChdir;
using testing::TempDir;
using testing::WriteFile;

// A handle on a file held by another user of it, with the access and sharing it asks for.
class Holder {
 public:
  Holder(const std::wstring& name, DWORD access, DWORD share)
      : handle_(::CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)),
        error_(::GetLastError()) {}
  ~Holder() {
    if (held()) ::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  DWORD error_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Win32Node : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  Win32FileSystem fs_;
  FileTable files_{fs_};
};

// Reads share reading and nothing else; writes share nothing. Each case fails when the layer
// shares more than that, or less.
TEST_F(Win32Node, SharingWithAnotherUser) {
  struct Case {
    const char* what;
    const wchar_t* name;
    DWORD access, share;  // of the other user, who opened the file first
    FileMode mode;        // of the program's open
    std::optional<ErrorCode> expected;
  } const cases[] = {
      {"DOOR.SYS held for writing", L"DOOR.SYS", GENERIC_WRITE, 0, FileMode::Input,
       ErrorCode::PermissionDenied},
      {"DOOR.SYS held for writing, letting others read and write", L"DOOR.SYS", GENERIC_WRITE,
       kShareAll, FileMode::Input, ErrorCode::PermissionDenied},
      {"ZEPHRON.ANS held for reading, sharing everything", L"ZEPHRON.ANS", GENERIC_READ, kShareAll,
       FileMode::Output, ErrorCode::PermissionDenied},
      {"DOOR.SYS held for reading, letting others read", L"DOOR.SYS", GENERIC_READ, FILE_SHARE_READ,
       FileMode::Input, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.path() / c.name, "caller\r\n");
    {
      Holder other(c.name, c.access, c.share);
      ASSERT_TRUE(other.held()) << other.error();
      const std::string name = std::filesystem::path(c.name).string();
      EXPECT_EQ(testing::FailureOf([&] { files_.OpenFile(name, 2, kDefaultRecordLength, c.mode); }),
                c.expected);
      files_.CloseFiles();
    }
    EXPECT_EQ(ReadFile(dir_.path() / c.name), "caller\r\n");
  }
}

// While the program reads a file nobody may write it; while it writes one nobody may open it.
TEST_F(Win32Node, OtherUsersAreKeptOutWhileTheProgramHoldsAFile) {
  WriteFile(dir_ / "DOOR.SYS", "caller\r\n");
  files_.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  {
    Holder writer(L"DOOR.SYS", GENERIC_WRITE, kShareAll);
    EXPECT_FALSE(writer.held());
    EXPECT_EQ(writer.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    Holder reader(L"DOOR.SYS", GENERIC_READ, kShareAll);
    EXPECT_TRUE(reader.held()) << "a reader of a file being read gets in";
  }
  files_.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
  Holder reader(L"ZEPHRON.ANS", GENERIC_READ, kShareAll);
  EXPECT_FALSE(reader.held());
  EXPECT_EQ(reader.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(Win32Node, ReadOnlyFileKeepsItsContent) {
  WriteFile(dir_ / "ZEPHRON.ANS", "earlier");
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "ZEPHRON.ANS").c_str(), FILE_ATTRIBUTE_READONLY));
  if (Holder(L"ZEPHRON.ANS", GENERIC_WRITE, kShareAll).held()) {
    GTEST_SKIP() << "the read-only attribute does not keep writers out here (wine as root "
                    "opens it all the same)";
  }
  EXPECT_FAILS_WITH(files_.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output),
                    ErrorCode::PathFileAccessError);
  EXPECT_EQ(ReadFile(dir_ / "ZEPHRON.ANS"), "earlier");
}

// Another program that maps ZEPHRON.ANS into memory holds it even after it closed its
// handles: whether the open meets the mapping's file (a sharing violation) or the truncate does
// (ERROR_USER_MAPPED_FILE), the run ends with Permission denied and the old screen stays.
TEST_F(Win32Node, AScreenMappedByAnotherProgramIsHeldByIt) {
  struct View {
    void* address = nullptr;
    ~View() {
      if (address != nullptr) ::UnmapViewOfFile(address);
    }
  };
  auto map = [](const wchar_t* name, View& view) {
    HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping != nullptr) {
      view.address = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
      ::CloseHandle(mapping);
    }
    ::CloseHandle(file);
  };
  // Whether this system keeps a mapped file from being truncated at all.
  WriteFile(dir_ / "PROBE.ANS", "earlier");
  {
    View probe;
    map(L"PROBE.ANS", probe);
    ASSERT_NE(probe.address, nullptr) << ::GetLastError();
    HANDLE cutter = ::CreateFileW(L"PROBE.ANS", GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(cutter, INVALID_HANDLE_VALUE) << ::GetLastError();
    const bool cut = ::SetEndOfFile(cutter) != 0;
    ::CloseHandle(cutter);
    if (cut) GTEST_SKIP() << "this system truncates a file that another program has mapped";
  }

  WriteFile(dir_ / "ZEPHRON.ANS", "earlier");
  View view;
  map(L"ZEPHRON.ANS", view);
  ASSERT_NE(view.address, nullptr) << ::GetLastError();
  EXPECT_EQ(testing::FailureOf([&] {
              files_.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
              AppendText(files_, 3, "screen\r\n");
              files_.CloseFiles({3});
            }),
            ErrorCode::PermissionDenied);
  EXPECT_EQ(testing::OpenCount(files_), 0u);
  ::UnmapViewOfFile(view.address);
  view.address = nullptr;
  EXPECT_EQ(ReadFile(dir_ / "ZEPHRON.ANS"), "earlier");
}

// A disk with no room left: the write-out of the screen is refused, the run says so.
// ZEPHRON_SMALL_DISK names a directory on a file system of a few KiB (.ci/run mounts one).
TEST(Win32FullDisk, TheWriteOutOfTheScreenIsDiskFull) {
  const char* small = std::getenv("ZEPHRON_SMALL_DISK");
  if (small == nullptr || *small == '\0') {
    GTEST_SKIP() << "no small disk to fill: ZEPHRON_SMALL_DISK names none (.ci/run mounts one)";
  }
  // A path of the host, under wine's Z: drive, which is the root of the host's file system.
  std::string where = small;
  if (where[0] == '/') where = "Z:" + where;
  const std::filesystem::path disk(where);
  const std::filesystem::path node = disk / "node1";
  std::filesystem::remove_all(node);
  std::filesystem::create_directories(node);
  ScopedChdir chdir(node);
  // Fill what is left.
  {
    HANDLE filler = ::CreateFileW((disk / "filler").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(filler, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::string block(4096, 'f');
    for (DWORD n = 0; ::WriteFile(filler, block.data(), 4096, &n, nullptr) && n == 4096;) {
    }
    ::CloseHandle(filler);
  }
  Win32FileSystem fs;
  FileTable files(fs);
  const auto failure = testing::FailureOf([&] {
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, std::string(4000, 's'));
    files.CloseFiles({3});
  });
  std::filesystem::remove(disk / "filler");
  EXPECT_EQ(failure, ErrorCode::DiskFull);
}

TEST_F(Win32Node, NulIsADevice) {
  files_.OpenFile("NUL", 3, kDefaultRecordLength, FileMode::Output);
  ASSERT_NE(files_.FindFile(3), nullptr);
  EXPECT_EQ(files_.FindFile(3)->kind, FileKind::Device);
  AppendText(files_, 3, "screen\r\n");
  files_.CloseFiles({3});
  files_.OpenFile("nul", 2, kDefaultRecordLength, FileMode::Input);
  EXPECT_EQ(files_.FindFile(2)->kind, FileKind::Device);
  EXPECT_FALSE(files_.FillBuffer(*files_.FindFile(2)));
  files_.CloseFiles();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no file was made for the device";
}

// Names are UTF-8 inside the program: the node directory's path reaches the file table
// as UTF-8 and goes back to the system intact.
TEST_F(Win32Node, NodeDirectoryWithLettersBeyondAscii) {
  const std::filesystem::path node =
      dir_.path() / std::filesystem::path(u8"Knoten-\u00c4\u00df-\u65e5\u672c");
  std::filesystem::create_directory(node);
  ScopedChdir into(node);
  WriteFile(node / "ZEPHRON.CFG", "2,Synchronet\r\n");
  Win32FileSystem fs;
  FileTable files(fs);
  const std::u8string utf8 = std::filesystem::current_path().u8string();
  EXPECT_EQ(fs.CurrentDirectory(), std::string(utf8.begin(), utf8.end()));

  files.OpenFile("ZEPHRON.CFG", 1, kDefaultRecordLength, FileMode::Input);
  ItemReader reader(files);
  reader.BeginRead(1);
  EXPECT_EQ(NextItem(reader), "2");
  EXPECT_EQ(NextItem(reader), "Synchronet");
  files.CloseFiles({1});
  files.OpenFile("zephron.ans", 3, kDefaultRecordLength, FileMode::Output);
  const std::string& completed = files.CompletedName(*files.FindFile(3));
  EXPECT_NE(completed.find("KNOTEN-\xc3\x84\xc3\x9f-\xe6\x97\xa5\xe6\x9c\xac\\ZEPHRON.ANS"),
            std::string::npos)
      << completed;
  AppendText(files, 3, "screen");
  files.CloseFiles({3});
  EXPECT_EQ(ReadFile(node / "zephron.ans"), "screen");
}

// GetLastError, its condition, and the number that the condition gives where it comes.
TEST(Win32Errors, EveryRowOfTheTable) {
  using C = Condition;
  using E = ErrorCode;
  struct Row {
    DWORD error;
    Condition condition;
    ErrorCode at_input_open;
  } const rows[] = {
      {ERROR_FILE_NOT_FOUND, C::NotFound, E::FileNotFound},
      {ERROR_PATH_NOT_FOUND, C::PathNotFound, E::PathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, C::NoFreeHandle, E::FileNotFound},
      {ERROR_ACCESS_DENIED, C::AccessDenied, E::PathFileAccessError},
      {ERROR_SHARING_VIOLATION, C::SharingConflict, E::PermissionDenied},
      {ERROR_LOCK_VIOLATION, C::LockConflict, E::PermissionDenied},
      {ERROR_WRITE_PROTECT, C::WriteProtected, E::PermissionDenied},
      {ERROR_BAD_UNIT, C::UnitMissing, E::DeviceUnavailable},
      {ERROR_NOT_READY, C::DiskNotReady, E::DiskNotReady},
      {ERROR_CRC, C::HardwareFailure, E::DeviceIoError},
      {ERROR_SEEK, C::HardwareFailure, E::DeviceIoError},
      {ERROR_SECTOR_NOT_FOUND, C::HardwareFailure, E::DeviceIoError},
      {ERROR_READ_FAULT, C::HardwareFailure, E::DeviceIoError},
      {ERROR_WRITE_FAULT, C::WriteFault, E::DeviceFault},
      {ERROR_OUT_OF_PAPER, C::OutOfPaper, E::OutOfPaper},
      {ERROR_GEN_FAILURE, C::HardwareFailure, E::DeviceIoError},
      {ERROR_CANNOT_MAKE, C::DirectoryFull, E::FileNotFound},
      {ERROR_INVALID_NAME, C::Other, E::FileNotFound},
      {ERROR_USER_MAPPED_FILE, C::SharingConflict, E::PermissionDenied},
      {ERROR_FILE_EXISTS, C::SharingConflict, E::PermissionDenied},
      {ERROR_DISK_FULL, C::MediumFull, E::FileNotFound},
      {kErrorDiskQuotaExceeded, C::MediumFull, E::FileNotFound},
      // A node directory on a file server.
      {ERROR_BAD_NETPATH, C::PathNotFound, E::PathNotFound},
      {ERROR_BAD_NET_NAME, C::PathNotFound, E::PathNotFound},
      {ERROR_DEV_NOT_EXIST, C::UnitMissing, E::DeviceUnavailable},
      {ERROR_NETNAME_DELETED, C::UnitMissing, E::DeviceUnavailable},
      {ERROR_NETWORK_ACCESS_DENIED, C::AccessDenied, E::PathFileAccessError},
      {ERROR_UNEXP_NET_ERR, C::HardwareFailure, E::DeviceIoError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(ConditionFromWin32Error(row.error), row.condition);
    EXPECT_EQ(InputOpenError(row.condition), row.at_input_open);
  }
}

// The errors whose number depends on where they come: the creation of ZEPHRON.ANS and its
// write-out or truncate.
TEST(Win32Errors, AtTheCreationAndTheWriteOut) {
  using E = ErrorCode;
  const struct {
    DWORD error;
    ErrorCode at_creation, at_write_out;
  } rows[] = {
      {ERROR_CANNOT_MAKE, E::TooManyFiles, E::PathFileAccessError},
      {ERROR_DISK_FULL, E::TooManyFiles, E::DiskFull},
      {ERROR_HANDLE_DISK_FULL, E::TooManyFiles, E::DiskFull},
      {kErrorDiskQuotaExceeded, E::TooManyFiles, E::DiskFull},
      {ERROR_FILE_EXISTS, E::PermissionDenied, E::PermissionDenied},
      {ERROR_USER_MAPPED_FILE, E::PermissionDenied, E::PermissionDenied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    const Condition condition = ConditionFromWin32Error(row.error);
    EXPECT_EQ(OutputOpenError(OutputStage::Creation, condition), row.at_creation);
    EXPECT_EQ(TransferError(condition, FileKind::Disk), row.at_write_out);
  }
}

}  // namespace
}  // namespace zephron

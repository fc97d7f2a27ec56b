// What only the Win32 file layer has, under the file table: sharing with other users of a
// file, the read-only attribute, devices, and a node directory whose path is not ASCII. What
// every system's layer shares is in file_system_contract_test.cpp.
#include "platform/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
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
  const std::string& completed = files.FindFile(3)->completed_name;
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
      {ERROR_NETNAME_DELETED, C::Other, E::FileNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(ConditionFromWin32Error(row.error), row.condition);
    EXPECT_EQ(InputOpenError(row.condition), row.at_input_open);
  }
  EXPECT_EQ(OutputOpenError(OutputStage::Creation, ConditionFromWin32Error(ERROR_CANNOT_MAKE)),
            E::TooManyFiles);
}

}  // namespace
}  // namespace zephron

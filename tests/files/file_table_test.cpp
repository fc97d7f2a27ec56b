// The file table against the fake file system: every refusal the fake can be told to make,
// in every situation, and what the table leaves behind after it.
#include "files/file_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/line_writer.h"
#include "support/fake_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::AppendText;
using testing::Call;
using testing::FailureOf;
using testing::FakeFileSystem;
using testing::Op;

constexpr char kName[] = "ZEPHRON.ANS";

std::size_t CountOf(const FakeFileSystem& fs, Op op) { return fs.LogOf(op).size(); }

std::size_t CountOf(const FakeFileSystem& fs, Op op, const std::string& name) {
  std::size_t n = 0;
  for (const Call& call : fs.LogOf(op)) n += call.name == name;
  return n;
}

// The expected number of each situation for one condition. Reads, truncates, write-outs and closes
// share `disk` and `device`: what differs between them is the call that is refused.
struct MappingRow {
  Condition condition;
  std::optional<ErrorCode> input_open;  // nullopt: no refusal, the open goes on
  std::optional<ErrorCode> first_open;
  ErrorCode creation;
  ErrorCode second_open;
  ErrorCode disk;
  ErrorCode device;
};

struct Situation {
  const char* name;
  // Sets up the fake, refuses the one call with `c`, and runs the table up to it.
  std::function<void(FakeFileSystem&, FileTable&, Condition c)> run;
  std::optional<ErrorCode> MappingRow::*expected_open = nullptr;
  ErrorCode MappingRow::*expected = nullptr;
  bool frees_the_number = true;  // a refused open or close; a refused transfer keeps it
};

TEST(FileTableMapping, EveryConditionInEverySituation) {
  using E = ErrorCode;
  using C = Condition;
  // Hardware conditions and conflicts first: their number is the same wherever they come.
  const MappingRow rows[] = {
      {C::SharingConflict, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied,
       E::PermissionDenied, E::PermissionDenied, E::PermissionDenied},
      {C::LockConflict, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied,
       E::PermissionDenied, E::PermissionDenied, E::PermissionDenied},
      {C::WriteProtected, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied,
       E::PermissionDenied, E::PermissionDenied, E::PermissionDenied},
      {C::UnitMissing, E::DeviceUnavailable, E::DeviceUnavailable, E::DeviceUnavailable,
       E::DeviceUnavailable, E::DeviceUnavailable, E::DeviceUnavailable},
      {C::OutOfPaper, E::OutOfPaper, E::OutOfPaper, E::OutOfPaper, E::OutOfPaper, E::OutOfPaper,
       E::OutOfPaper},
      {C::WriteFault, E::DeviceFault, E::DeviceFault, E::DeviceFault, E::DeviceFault,
       E::DeviceFault, E::DeviceFault},
      {C::DeviceNotReady, E::DeviceTimeout, E::DeviceTimeout, E::DeviceTimeout, E::DeviceTimeout,
       E::DeviceTimeout, E::DeviceTimeout},
      {C::DiskNotReady, E::DiskNotReady, E::DiskNotReady, E::DiskNotReady, E::DiskNotReady,
       E::DiskNotReady, E::DiskNotReady},
      {C::UnknownMedia, E::DiskMediaError, E::DiskMediaError, E::DiskMediaError, E::DiskMediaError,
       E::DiskMediaError, E::DiskMediaError},
      {C::HardwareFailure, E::DeviceIoError, E::DeviceIoError, E::DeviceIoError, E::DeviceIoError,
       E::DeviceIoError, E::DeviceIoError},
      // Refusals of the file system itself, which depend on where they come.
      {C::NotFound, E::FileNotFound, std::nullopt, E::TooManyFiles, E::FileNotFound,
       E::PathFileAccessError, E::DeviceIoError},
      // The directory gone from under the run between the steps of a creation.
      {C::PathNotFound, E::PathNotFound, E::PathNotFound, E::PathNotFound, E::PathNotFound,
       E::PathFileAccessError, E::DeviceIoError},
      {C::NoFreeHandle, E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles,
       E::PathFileAccessError, E::DeviceIoError},
      {C::AccessDenied, E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError,
       E::PathFileAccessError, E::PathFileAccessError, E::DeviceIoError},
      {C::Refused, E::PathFileAccessError, E::PathFileAccessError, E::TooManyFiles,
       E::PathFileAccessError, E::PathFileAccessError, E::DeviceIoError},
      {C::DirectoryFull, E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles,
       E::PathFileAccessError, E::DeviceIoError},
      {C::MediumFull, E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles,
       E::DiskFull, E::DeviceIoError},
      {C::Other, E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles,
       E::PathFileAccessError, E::DeviceIoError},
  };

  auto open_output = [](FileTable& files) {
    files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Output);
  };
  const Situation situations[] = {
      {"input open",
       [](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.Add(kName, "data");
         fs.FailOn(Op::OpenRead, kName, c);
         files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
       },
       &MappingRow::input_open},
      {"output, first open",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.Add(kName, "data");
         fs.FailOn(Op::OpenWrite, kName, c, 0);
         open_output(files);
       },
       &MappingRow::first_open},
      {"output, creation",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.FailOn(Op::Create, kName, c);
         open_output(files);
       },
       nullptr, &MappingRow::creation},
      {"output, second open",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.FailOn(Op::OpenWrite, kName, c, 1);
         open_output(files);
       },
       nullptr, &MappingRow::second_open},
      {"read of a disk file",
       [](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.Add(kName, "data");
         fs.FailOn(Op::Read, kName, c);
         files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
         files.FillBuffer(*files.FindFile(1));
       },
       nullptr, &MappingRow::disk, false},
      {"read of a device",
       [](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.AddDevice(kName, "data");
         fs.FailOn(Op::Read, kName, c);
         files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
         files.FillBuffer(*files.FindFile(1));
       },
       nullptr, &MappingRow::device, false},
      {"truncate at the first write-out",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.Add(kName, "earlier");
         fs.FailOn(Op::Truncate, kName, c);
         open_output(files);
         AppendText(files, 1, std::string(kBlockSize + 1, 'x'));
       },
       nullptr, &MappingRow::disk, false},
      {"write-out of a disk file",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.FailOn(Op::Write, kName, c);
         open_output(files);
         AppendText(files, 1, std::string(kBlockSize + 1, 'x'));
       },
       nullptr, &MappingRow::disk, false},
      {"write-out to a device",
       [&](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.AddDevice(kName);
         fs.FailOn(Op::Write, kName, c);
         open_output(files);
         AppendText(files, 1, "xy");
       },
       nullptr, &MappingRow::device, false},
      {"close of a disk file",
       [](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.Add(kName, "data");
         fs.FailOn(Op::Close, kName, c);
         files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
         files.CloseFiles({1});
       },
       nullptr, &MappingRow::disk},
      {"close of a device",
       [](FakeFileSystem& fs, FileTable& files, Condition c) {
         fs.AddDevice(kName, "data");
         fs.FailOn(Op::Close, kName, c);
         files.OpenFile(kName, 1, kDefaultRecordLength, FileMode::Input);
         files.CloseFiles({1});
       },
       nullptr, &MappingRow::device},
  };

  for (const MappingRow& row : rows) {
    for (const Situation& situation : situations) {
      SCOPED_TRACE(::testing::Message()
                   << situation.name << ", condition " << static_cast<int>(row.condition));
      FakeFileSystem fs;
      FileTable files(fs);
      const std::optional<ErrorCode> expected =
          situation.expected_open ? row.*situation.expected_open : row.*situation.expected;
      EXPECT_EQ(FailureOf([&] { situation.run(fs, files, row.condition); }), expected);
      if (!expected || !situation.frees_the_number) continue;
      EXPECT_EQ(files.FindFile(1), nullptr);
      EXPECT_EQ(fs.OpenHandles(), 0u);
    }
  }
}

// The bytes leave the buffer before the write is tried, so the close has nothing to repeat.
TEST(FileTableWriteOut, FailedWriteOutIsNotRepeatedByTheClose) {
  struct Case {
    const char* name;
    std::function<void(FakeFileSystem&)> fault;
    ErrorCode expected;
    std::string left;  // the file afterwards
  } const cases[] = {
      {"write refused",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Write, kName, Condition::Other, 1); },
       ErrorCode::PathFileAccessError, std::string(kBlockSize, 'a')},
      {"medium full inside the second block", [](FakeFileSystem& fs) { fs.LimitSpace(700); },
       ErrorCode::DiskFull, std::string(kBlockSize, 'a') + std::string(700 - kBlockSize, 'b')},
      {"medium full at a block edge", [](FakeFileSystem& fs) { fs.LimitSpace(kBlockSize); },
       ErrorCode::DiskFull, std::string(kBlockSize, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.Add(kName, "earlier content");
    c.fault(fs);
    FileTable files(fs);
    files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, std::string(kBlockSize, 'a') + std::string(kBlockSize, 'b'));
    EXPECT_FAILS_WITH(AppendText(files, 3, "c"), c.expected);
    ASSERT_EQ(CountOf(fs, Op::Write), 2u);
    // The end sequence closes what is still open: nothing of the lost block comes back.
    EXPECT_FAILS_WITH(files.CloseFiles(), std::nullopt);
    EXPECT_EQ(CountOf(fs, Op::Write), 2u);
    EXPECT_EQ(CountOf(fs, Op::Truncate), 1u);
    EXPECT_EQ(fs.Content(kName), c.left);
    EXPECT_EQ(fs.OpenHandles(), 0u);
  }
}

// Bytes written over an earlier content that was not truncated would mix the two files: a
// refused truncate writes nothing, neither then nor at the close of the end sequence.
TEST(FileTableWriteOut, RefusedTruncateWritesNothing) {
  const std::string earlier(3 * kBlockSize, 'e');
  struct Case {
    const char* name;
    std::size_t appended;  // a full block and one byte: the write-out comes before the close
    ErrorCode expected;
  } const cases[] = {
      {"at the close", 10, ErrorCode::PathFileAccessError},
      {"at a full buffer", kBlockSize + 1, ErrorCode::PathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.Add(kName, earlier);
    fs.FailOn(Op::Truncate, kName, Condition::AccessDenied);
    FileTable files(fs);
    files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output);
    const std::optional<ErrorCode> failure = FailureOf([&] {
      AppendText(files, 3, std::string(c.appended, 'x'));
      files.CloseFiles({3});
    });
    EXPECT_EQ(failure, c.expected);
    EXPECT_FAILS_WITH(files.CloseFiles(), std::nullopt);
    EXPECT_EQ(CountOf(fs, Op::Truncate), 1u);
    EXPECT_EQ(CountOf(fs, Op::Write), 0u);
    EXPECT_EQ(fs.Content(kName), earlier);
    EXPECT_EQ(fs.OpenHandles(), 0u);
  }
}

// However the close goes wrong, the file is given up before the failure is raised: a
// restarted close-all finds it gone and goes on with the others.
TEST(FileTableClose, FailedCloseGivesTheFileUpFirst) {
  struct Case {
    const char* name;
    std::function<void(FakeFileSystem&)> fault;
    std::size_t appended;
    ErrorCode expected;
    std::string left;
    std::string other = "other";  // what file 4 gets; the space limit is the medium's
  } const cases[] = {
      {"write-out refused",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Write, kName, Condition::Other); }, 10,
       ErrorCode::PathFileAccessError, ""},
      {"write-out short", [](FakeFileSystem& fs) { fs.LimitSpace(4); }, 10, ErrorCode::DiskFull,
       "xxxx", ""},
      {"truncate refused: the earlier content stays",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Truncate, kName, Condition::LockConflict); }, 10,
       ErrorCode::PermissionDenied, "earlier"},
      {"truncate refused with nothing written",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Truncate, kName, Condition::AccessDenied); }, 0,
       ErrorCode::PathFileAccessError, "earlier"},
      {"handle refused after a good write-out",
       [](FakeFileSystem& fs) { fs.FailOn(Op::Close, kName, Condition::SharingConflict); }, 10,
       ErrorCode::PermissionDenied, std::string(10, 'x')},
      {"write-out and handle both refused: the write-out's number",
       [](FakeFileSystem& fs) {
         fs.FailOn(Op::Write, kName, Condition::LockConflict);
         fs.FailOn(Op::Close, kName, Condition::Other);
       },
       10, ErrorCode::PermissionDenied, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.Add(kName, "earlier");
    fs.Add("OTHER.ANS", "");
    c.fault(fs);
    FileTable files(fs);
    files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output);
    files.OpenFile("OTHER.ANS", 4, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, std::string(c.appended, 'x'));
    AppendText(files, 4, c.other);
    EXPECT_FAILS_WITH(files.CloseFiles(), c.expected);
    EXPECT_EQ(files.FindFile(3), nullptr);
    EXPECT_EQ(CountOf(fs, Op::Close, kName), 1u);
    EXPECT_EQ(fs.OpenHandles(), 1u);
    // The restarted close-all goes on with file 4 and does not come back to file 3.
    const std::size_t writes = CountOf(fs, Op::Write, kName);
    EXPECT_FAILS_WITH(files.CloseFiles(), std::nullopt);
    EXPECT_EQ(CountOf(fs, Op::Write, kName), writes);
    EXPECT_EQ(CountOf(fs, Op::Close, kName), 1u);
    EXPECT_EQ(fs.Content("OTHER.ANS"), c.other);
    EXPECT_EQ(fs.Content(kName), c.left);
    EXPECT_EQ(fs.OpenHandles(), 0u);
    // The number is free at once.
    files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Input);
    EXPECT_NE(files.FindFile(3), nullptr);
  }
}

TEST(FileTableOpen, OutputOfAMissingFileCreatesItAndOpensItAgain) {
  FakeFileSystem fs;
  FileTable files(fs);
  files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output);
  EXPECT_EQ(fs.Log(), (std::vector<Call>{{Op::OpenWrite, kName},
                                         {Op::Create, kName},
                                         {Op::Close, kName},
                                         {Op::OpenWrite, kName}}));
  EXPECT_EQ(fs.Content(kName), "");
  EXPECT_EQ(fs.OpenHandles(), 1u);

  // A refused second open leaves the created file behind, empty.
  FakeFileSystem refused;
  refused.FailOn(Op::OpenWrite, kName, Condition::AccessDenied, 1);
  FileTable other(refused);
  EXPECT_FAILS_WITH(other.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output),
                    ErrorCode::PathFileAccessError);
  EXPECT_EQ(refused.Content(kName), "");
  EXPECT_EQ(refused.OpenHandles(), 0u);
}

// The open reads nothing and writes nothing; the close of an input file only closes its handle.
TEST(FileTableOpen, OpenAndInputCloseTouchNoByte) {
  FakeFileSystem fs;
  fs.Add("IN.TXT", "data");
  fs.Add(kName, "earlier");
  FileTable files(fs);
  files.OpenFile("IN.TXT", 1, kDefaultRecordLength, FileMode::Input);
  files.OpenFile(kName, 2, kDefaultRecordLength, FileMode::Output);
  files.FillBuffer(*files.FindFile(1));
  files.CloseFiles({1});
  EXPECT_EQ(fs.Log(), (std::vector<Call>{{Op::OpenRead, "IN.TXT"},
                                         {Op::OpenWrite, kName},
                                         {Op::Read, "IN.TXT", kBlockSize},
                                         {Op::Close, "IN.TXT"}}));
  EXPECT_EQ(fs.Content(kName), "earlier");
}

// The search for the name in another letter case reads the directory. For an input, a directory
// that cannot be read must say why rather than pass for one without the file; a missing output is
// made by its own name, as the directory may be writable but not readable.
TEST(FileTableOpen, FailedListingRaisesItsOwnErrorForInputOnly) {
  struct Case {
    Condition listing;
    ErrorCode expected;
  } const cases[] = {
      {Condition::Other, ErrorCode::PathFileAccessError},
      {Condition::AccessDenied, ErrorCode::PathFileAccessError},
      {Condition::HardwareFailure, ErrorCode::DeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.listing));
    FakeFileSystem fs;
    fs.FailOn(Op::List, ".", c.listing);
    FileTable files(fs);
    EXPECT_FAILS_WITH(files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input),
                      c.expected);
    EXPECT_EQ(fs.OpenHandles(), 0u);
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, "screen");
    files.CloseFiles({3});
    EXPECT_EQ(fs.Content("ZEPHRON.ANS"), "screen");
  }
}

// Where names have no letter case the system finds the name in any case itself: no directory is
// read, and two names that differ in case alone are one file for the check of a file already
// open.
TEST(FileTableNames, NoLetterCaseMeansNoSpellingSearch) {
  FakeFileSystem fs;
  fs.SetPathStyle(kWindowsPaths);
  fs.SetCurrentDirectory("C:\\NODE1");
  fs.Add("door.sys", "x");
  FileTable files(fs);
  EXPECT_FAILS_WITH(files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input),
                    ErrorCode::FileNotFound);
  EXPECT_EQ(CountOf(fs, Op::List), 0u);
  files.OpenFile("door.sys", 1, kDefaultRecordLength, FileMode::Input);
  EXPECT_FAILS_WITH(files.OpenFile("Door.Sys", 3, kDefaultRecordLength, FileMode::Output),
                    ErrorCode::FileAlreadyOpen);
}

TEST(FileTableOpen, NoFreeHandle) {
  FakeFileSystem fs;
  fs.Add("A.TXT", "a");
  fs.Add("B.TXT", "b");
  fs.LimitHandles(1);
  FileTable files(fs);
  files.OpenFile("A.TXT", 1, kDefaultRecordLength, FileMode::Input);
  EXPECT_FAILS_WITH(files.OpenFile("B.TXT", 2, kDefaultRecordLength, FileMode::Input),
                    ErrorCode::FileNotFound);
  EXPECT_FAILS_WITH(files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output),
                    ErrorCode::TooManyFiles);
  EXPECT_FALSE(fs.Exists(kName));
  EXPECT_EQ(testing::OpenCount(files), 1u);
}

TEST(FileTableOpen, RecordLengthSetsTheBlock) {
  FakeFileSystem fs;
  FileTable files(fs);
  files.OpenFile(kName, 3, RecordLength{100}, FileMode::Output);
  AppendText(files, 3, std::string(250, 'r'));
  files.CloseFiles({3});
  EXPECT_EQ(fs.LogOf(Op::Write),
            (std::vector<Call>{
                {Op::Write, kName, 100}, {Op::Write, kName, 100}, {Op::Write, kName, 50}}));
  EXPECT_EQ(fs.Content(kName), std::string(250, 'r'));
}

// A device holds one byte, is made raw, and is never truncated; when it cannot be made raw it
// is closed and the number stays free.
TEST(FileTableOpen, DeviceIsMadeRawAndNeverTruncated) {
  for (FileMode mode : {FileMode::Input, FileMode::Output}) {
    SCOPED_TRACE(mode == FileMode::Input ? "input" : "output");
    FakeFileSystem fs;
    fs.AddDevice("MODEM", "in");
    FileTable files(fs);
    files.OpenFile("MODEM", 2, kDefaultRecordLength, mode);
    const FileEntry* entry = files.FindFile(2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, FileKind::Device);
    EXPECT_EQ(entry->buffer.size(), 1u);
    EXPECT_FALSE(entry->truncate_pending);
    EXPECT_EQ(CountOf(fs, Op::MakeRaw), 1u);
    files.CloseFiles();
    EXPECT_EQ(CountOf(fs, Op::Truncate), 0u);

    FakeFileSystem refusing;
    refusing.AddDevice("MODEM");
    refusing.FailOn(Op::MakeRaw, "MODEM", Condition::Other);
    FileTable other(refusing);
    EXPECT_FAILS_WITH(other.OpenFile("MODEM", 2, kDefaultRecordLength, mode),
                      ErrorCode::DeviceIoError);
    EXPECT_EQ(other.FindFile(2), nullptr);
    EXPECT_EQ(refusing.OpenHandles(), 0u);
  }
}

TEST(FileTableClose, NumbersWithNothingOpenArePassedOver) {
  FakeFileSystem fs;
  fs.Add("A.TXT", "a");
  FileTable files(fs);
  EXPECT_FAILS_WITH(files.CloseFiles(), std::nullopt);
  files.OpenFile("A.TXT", 1, kDefaultRecordLength, FileMode::Input);
  EXPECT_FAILS_WITH(files.CloseFiles({7, 0, 256, -1}), std::nullopt);
  EXPECT_NE(files.FindFile(1), nullptr);
  EXPECT_EQ(CountOf(fs, Op::Close), 0u);
  files.CloseFiles({7, 1, 1});
  EXPECT_EQ(files.FindFile(1), nullptr);
  EXPECT_EQ(CountOf(fs, Op::Close), 1u);
}

// Only the end sequence writes: a table that goes away gives its handles back and no byte.
TEST(FileTableClose, DestructorReleasesHandlesWritingNothing) {
  FakeFileSystem fs;
  fs.Add(kName, "earlier");
  {
    FileTable files(fs);
    files.OpenFile(kName, 3, kDefaultRecordLength, FileMode::Output);
    AppendText(files, 3, "pending");
  }
  EXPECT_EQ(fs.OpenHandles(), 0u);
  EXPECT_EQ(CountOf(fs, Op::Write), 0u);
  EXPECT_EQ(CountOf(fs, Op::Truncate), 0u);
  EXPECT_EQ(fs.Content(kName), "earlier");
}

}  // namespace
}  // namespace zephron

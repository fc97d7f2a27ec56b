// The file seam's contract, and the file table's rules over it: the same cases against the
// fake and against the real layer of the system the tests are built for (POSIX, or Win32
// under wine), so that the fake cannot drift from what a system does and no system's layer
// from what the table needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
#include "support/fake_file_system.h"
#include "support/native_backend.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::AppendText;
using testing::Call;
using testing::FakeFileSystem;
using testing::NativeBackend;
using testing::NextItem;
using testing::Op;

// The fake, with what the cases ask of a backend.
class FakeBackend {
 public:
  static const char* Name() { return "Fake"; }
  static bool OthersCanReadWhatItWrites() { return true; }
  FileSystem& fs() { return fake_; }
  FakeFileSystem& fake() { return fake_; }
  void Make(const std::string& name, const std::string& data) { fake_.Add(name, data); }
  void MakeDirectory(const std::string& name) { fake_.AddDirectory(name); }
  std::optional<std::string> Content(const std::string& name) const {
    if (!fake_.Exists(name)) return std::nullopt;
    return fake_.Content(name);
  }
  std::optional<std::uintmax_t> Size(const std::string& name) const {
    if (!fake_.Exists(name)) return std::nullopt;
    return fake_.Content(name).size();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_EQ(testing::ListNames(fake_, names), Condition::Ok);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t OpenHandles() const { return fake_.OpenHandles(); }
  std::optional<std::string> GoDeep(std::size_t length) {
    std::string path = "/node";
    while (path.size() <= length) path += "/" + std::string(200, 'd');
    fake_.SetCurrentDirectory(path);
    return std::nullopt;
  }

 private:
  FakeFileSystem fake_;
};

template <typename Backend>
class BothFileSystems : public ::testing::Test {
 protected:
  static constexpr bool kFake = std::is_same_v<Backend, FakeBackend>;
};

struct BackendNames {
  template <typename T>
  static std::string GetName(int) {
    return T::Name();
  }
};
using Backends = ::testing::Types<FakeBackend, NativeBackend>;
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

// What a file that may be open for writing holds: its bytes where others may read it
// meanwhile, else (Win32, which lets nobody in then) its length.
template <typename Backend>
void ExpectHolding(const Backend& backend, const std::string& name, const std::string& bytes,
                   const char* when = "") {
  if (Backend::OthersCanReadWhatItWrites()) {
    EXPECT_EQ(backend.Content(name), bytes) << name << " " << when;
  } else {
    EXPECT_EQ(backend.Size(name), bytes.size()) << name << " " << when;
  }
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
    // Where names are written with drives, when the system answers otherwise there.
    std::optional<ErrorCode> with_drives = std::nullopt;
  } const cases[] = {
      // clang-format off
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
      // Windows takes no directory of that name at all.
      {"wild card in a directory is no name error", {}, {"A*/DOOR.SYS", 1, In}, E::PathNotFound,
       E::FileNotFound},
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
      // A backslash ends a component only where names are written with drives.
      {"missing directory behind a backslash", {}, {"NODIR\\A.TXT", 1, In}, E::FileNotFound,
       E::PathNotFound},
      {"a file where a directory should be", {}, {"A.TXT/B.TXT", 1, In}, E::PathNotFound},
      {"DOOR.SYS is a directory", {}, {"DIR.SYS", 2, In}, E::PathFileAccessError},
      {"ZEPHRON.ANS is a directory", {}, {"DIR.SYS", 3, Out}, E::PathFileAccessError},
      // clang-format on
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

    const bool drives = backend.fs().Paths().drives;
    EXPECT_FAILS_WITH(Open(files, c.open), drives && c.with_drives ? *c.with_drives : c.expected);

    for (std::size_t i = 0; i < c.before.size(); ++i) {
      EXPECT_EQ(files.FindFile(c.before[i].number), entries[i]) << "earlier open " << i;
    }
    if (std::none_of(c.before.begin(), c.before.end(),
                     [&](const Opening& o) { return o.number == c.open.number; })) {
      EXPECT_EQ(files.FindFile(c.open.number), nullptr);
    }
    EXPECT_EQ(testing::OpenCount(files), c.before.size());
    EXPECT_EQ(backend.OpenHandles(), c.before.size());
    EXPECT_EQ(backend.Names(), names);
    for (const char* name : {"A.TXT", "B.TXT", "DOOR.SYS", "ZEPHRON.ANS"}) {
      ExpectHolding(backend, name, std::string("content of ") + name);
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
  EXPECT_EQ(backend.OpenHandles(), 1u) << "the open file's handle is kept";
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

struct Spelling {
  const char* what;
  std::vector<std::string> files;  // each holds its own name
  std::string opened;
  std::optional<std::string> found;  // nullopt: not found
};

// Opens `c.opened` for input and for output over the files of `c`: the file read is the one
// expected, and the output goes to that same file, under no name in a new letter case.
template <typename Backend>
void ExpectSpellingFound(const Spelling& c) {
  SCOPED_TRACE(c.what);
  Backend backend;
  for (const std::string& name : c.files) backend.Make(name, name);
  const std::vector<std::string> names = backend.Names();
  FileTable files(backend.fs());
  if (!c.found) {
    EXPECT_FAILS_WITH(files.OpenFile(c.opened, 2, kDefaultRecordLength, FileMode::Input),
                      ErrorCode::FileNotFound);
    return;
  }
  files.OpenFile(c.opened, 2, kDefaultRecordLength, FileMode::Input);
  FileEntry& entry = *files.FindFile(2);
  ASSERT_TRUE(files.FillBuffer(entry));
  EXPECT_EQ(std::string(entry.buffer.data(), entry.count), *c.found);
  files.CloseFiles();

  files.OpenFile(c.opened, 3, kDefaultRecordLength, FileMode::Output);
  AppendText(files, 3, "new");
  files.CloseFiles();
  EXPECT_EQ(backend.Names(), names) << "no file under a name in a new letter case";
  for (const std::string& name : c.files) {
    EXPECT_EQ(backend.Content(name), name == *c.found ? "new" : name) << name;
  }
}

// A name is found in any letter case, and only in another letter case.
TYPED_TEST(BothFileSystems, NameInAnotherLetterCase) {
  const Spelling cases[] = {
      {"written as door.sys, opened as DOOR.SYS", {"door.sys"}, "DOOR.SYS", "door.sys"},
      {"more than letter case differs", {"DOOR.SYS.BAK", "DOOR.SY"}, "DOOR.SYS", std::nullopt},
  };
  for (const Spelling& c : cases) ExpectSpellingFound<TypeParam>(c);
}

// When several spellings exist the choice is fixed: the name as given, else the smallest
// spelling in byte order.
TYPED_TEST(BothFileSystems, SeveralSpellingsOfOneName) {
  if (!TypeParam().fs().Paths().letter_case) {
    GTEST_SKIP() << "names have no letter case here: two spellings are one file";
  }
  const Spelling cases[] = {
      {"the smallest in byte order", {"door.sys", "Door.Sys", "DOOR.sys"}, "DOOR.SYS", "DOOR.sys"},
      {"the exact spelling wins", {"DOOR.SYS", "Door.sys", "door.sys"}, "door.sys", "door.sys"},
      {"the exact spelling wins over smaller ones",
       {"DOOR.SYS", "door.sys", "Door.sys"},
       "Door.sys",
       "Door.sys"},
  };
  for (const Spelling& c : cases) ExpectSpellingFound<TypeParam>(c);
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
    if (auto why = backend.GoDeep(depth)) GTEST_SKIP() << *why;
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

// Output keeps the earlier content until the first write-out, which truncates the file first;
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
    ExpectHolding(backend, "ZEPHRON.ANS", before, "after the open");
    const std::string data = Pattern(c.appended);
    const std::size_t first = std::min(c.appended, kBlockSize);
    AppendText(files, 3, data.substr(0, first));
    ExpectHolding(backend, "ZEPHRON.ANS", before, "with a full buffer");
    if (c.appended > kBlockSize) {
      AppendText(files, 3, data.substr(first, 1));
      ExpectHolding(backend, "ZEPHRON.ANS", data.substr(0, kBlockSize), "a byte more");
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
  // Win32 refuses a creation over any name that exists as "it exists", which the table meets
  // only when another program made the name between its two calls: a conflict with it.
  const bool win32 = std::string_view(TypeParam::Name()) == "Win32";
  EXPECT_EQ(fs.Create("SUB", h), win32 ? Condition::SharingConflict : Condition::AccessDenied);
  EXPECT_EQ(h, -1) << "a refused open leaves the handle as it was";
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
  EXPECT_EQ(backend.OpenHandles(), 0u) << "the close releases the handle";
  EXPECT_NE(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok) << "read after the close";
  EXPECT_NE(fs.Close(h), Condition::Ok) << "closed twice";

  // Writes go at the position and overwrite; the truncate empties the file.
  ASSERT_EQ(fs.OpenWrite("OUT.TXT", h), Condition::Ok);
  EXPECT_NE(fs.Read(h, buffer, sizeof buffer, got), Condition::Ok) << "read through a write handle";
  EXPECT_EQ(fs.Write(h, "XY", 2, taken), Condition::Ok);
  EXPECT_EQ(taken, 2u);
  ExpectHolding(backend, "OUT.TXT", "XYcdef");
  EXPECT_EQ(fs.Truncate(h), Condition::Ok);
  ExpectHolding(backend, "OUT.TXT", "");
  EXPECT_EQ(fs.Close(h), Condition::Ok);

  // Creation gives an empty file and leaves an existing one as it is.
  ASSERT_EQ(fs.Create("NEW.TXT", h), Condition::Ok);
  EXPECT_EQ(fs.Close(h), Condition::Ok);
  EXPECT_EQ(backend.Content("NEW.TXT"), "");
  // The table creates only what an open found missing; should another make the file in
  // between, its content survives (POSIX opens it, Win32 refuses the creation).
  if (fs.Create("IN.TXT", h) == Condition::Ok) {
    EXPECT_EQ(fs.Close(h), Condition::Ok);
  }
  EXPECT_EQ(backend.Content("IN.TXT"), "abc");
  EXPECT_EQ(backend.OpenHandles(), 0u);

  const PathStyle style = fs.Paths();
  const std::string current = fs.CurrentDirectory();
  if (style.drives) {
    EXPECT_TRUE(current.size() >= 3 && current[1] == ':' && current[2] == style.separator)
        << current;
  } else {
    EXPECT_EQ(current.front(), '/') << current;
  }
  // The listing is asked for only where names have letter case.
  if (style.letter_case) {
    std::vector<std::string> listed;
    ASSERT_EQ(testing::ListNames(fs, listed), Condition::Ok);
    for (const char* name : {"IN.TXT", "OUT.TXT", "NEW.TXT", "SUB"}) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    }
  }
}

}  // namespace
}  // namespace zephron

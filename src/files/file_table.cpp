#include "files/file_table.h"

#include <utility>

namespace zephron {

namespace {

struct ConditionRow {
  Condition condition;
  ErrorCode code;
};

template <std::size_t N>
std::optional<ErrorCode> Lookup(const std::array<ConditionRow, N>& table, Condition condition) {
  for (const ConditionRow& row : table) {
    if (row.condition == condition) return row.code;
  }
  return std::nullopt;
}

// Hardware conditions of the device, and conflicts with another user of the file: the same
// number whatever the operation was.
constexpr std::array<ConditionRow, 10> kHardwareTable = {{
    {Condition::SharingConflict, ErrorCode::PermissionDenied},
    {Condition::LockConflict, ErrorCode::PermissionDenied},
    {Condition::WriteProtected, ErrorCode::PermissionDenied},
    {Condition::UnitMissing, ErrorCode::DeviceUnavailable},
    {Condition::OutOfPaper, ErrorCode::OutOfPaper},
    {Condition::WriteFault, ErrorCode::DeviceFault},
    {Condition::DeviceNotReady, ErrorCode::DeviceTimeout},
    {Condition::DiskNotReady, ErrorCode::DiskNotReady},
    {Condition::UnknownMedia, ErrorCode::DiskMediaError},
    {Condition::HardwareFailure, ErrorCode::DeviceIoError},
}};

// An open of an existing file, for input or as the first try of an open for output. What is
// not listed is "File not found" for input and "Too many files" for output.
constexpr std::array<ConditionRow, 3> kOpenExistingTable = {{
    {Condition::PathNotFound, ErrorCode::PathNotFound},
    {Condition::AccessDenied, ErrorCode::PathFileAccessError},
    {Condition::Refused, ErrorCode::PathFileAccessError},
}};

// The creation and the second open of an open for output; what is not listed is "Too many
// files".
constexpr std::array<ConditionRow, 4> kCreationTable = {{
    {Condition::PathNotFound, ErrorCode::PathNotFound},  // the directory itself is gone
    {Condition::DirectoryFull, ErrorCode::TooManyFiles},
    {Condition::Refused, ErrorCode::TooManyFiles},
    {Condition::AccessDenied, ErrorCode::PathFileAccessError},
}};
constexpr std::array<ConditionRow, 4> kSecondOpenTable = {{
    {Condition::PathNotFound, ErrorCode::PathNotFound},
    {Condition::AccessDenied, ErrorCode::PathFileAccessError},
    {Condition::Refused, ErrorCode::PathFileAccessError},
    {Condition::NotFound, ErrorCode::FileNotFound},
}};

ErrorCode Map(Condition condition, std::optional<ErrorCode> own, ErrorCode otherwise) {
  if (auto hardware = Lookup(kHardwareTable, condition)) return *hardware;
  return own ? *own : otherwise;
}

}  // namespace

ErrorCode TransferError(Condition condition, FileKind kind) {
  if (condition == Condition::MediumFull && kind == FileKind::Disk) return ErrorCode::DiskFull;
  return Map(condition, std::nullopt,
             kind == FileKind::Device ? ErrorCode::DeviceIoError : ErrorCode::PathFileAccessError);
}

ErrorCode InputOpenError(Condition condition) {
  return Map(condition, Lookup(kOpenExistingTable, condition), ErrorCode::FileNotFound);
}

ErrorCode OutputOpenError(OutputStage stage, Condition condition) {
  std::optional<ErrorCode> own;
  switch (stage) {
    case OutputStage::FirstOpen: own = Lookup(kOpenExistingTable, condition); break;
    case OutputStage::Creation: own = Lookup(kCreationTable, condition); break;
    case OutputStage::SecondOpen: own = Lookup(kSecondOpenTable, condition); break;
  }
  return Map(condition, own, ErrorCode::TooManyFiles);
}

FileTable::~FileTable() {
  for (auto& slot : entries_) {
    if (slot) (void)fs_.Close(slot->entry.handle);
  }
}

// Opens an existing file by its name as given or, when there is none, by the first name in
// byte order that differs from it in letter case only: BBS packages on Linux write their drop
// files in any case. Where names have no letter case the system finds the file itself. On
// success `name` is the name the file was opened by.
Condition FileTable::OpenExisting(std::string& name, FileMode mode, Handle& handle) {
  auto open = [&] {
    return mode == FileMode::Input ? fs_.OpenRead(name, handle) : fs_.OpenWrite(name, handle);
  };
  Condition condition = open();
  const PathStyle& style = fs_.Paths();
  if (condition != Condition::NotFound || !style.letter_case ||
      name.find_first_of(style.separators) != std::string::npos) {
    return condition;
  }
  OtherSpelling other(name);
  if (Condition listing = fs_.VisitCurrentDirectoryNames(other); listing != Condition::Ok) {
    // Without a listing there is no name in another letter case to find, and a missing screen is
    // made by its own name; a missing input is not, and is not called missing either.
    if (mode == FileMode::Output) return condition;
    RaiseError(TransferError(listing, FileKind::Disk));
  }
  if (!other.Found()) return condition;
  name = *other.Found();
  return open();
}

void FileTable::OpenFile(std::string_view name, int number, RecordLength record_length,
                         FileMode mode) {
  if (name.empty()) RaiseError(ErrorCode::BadFileNameOrNumber);
  const bool device_name = HasDeviceForm(name);
  if (!device_name) {
    if (FindNameFault(name, fs_.Paths()) != NameFault::None) RaiseError(ErrorCode::BadFileName);
  }
  if (number < 1 || number > kMaxFileNumber) RaiseError(ErrorCode::BadFileNameOrNumber);
  if (Slot(number)) RaiseError(ErrorCode::FileAlreadyOpen);
  if (record_length && *record_length <= 0) RaiseError(ErrorCode::IllegalFunctionCall);
  if (device_name) RaiseError(ErrorCode::DeviceUnavailable);

  // Memory that runs out here is "Out of memory", through the allocator's failure hook.
  std::unique_ptr<OpenFileSlot> slot = std::make_unique_for_overwrite<OpenFileSlot>();
  FileEntry* const entry = &slot->entry;
  entry->buffer.Allocate(record_length ? static_cast<std::size_t>(*record_length) : kBlockSize,
                         slot->block);
  entry->name = name;
  entry->number = number;
  entry->mode = mode;

  if (mode == FileMode::Output) {
    std::size_t passed = 0;
    for (int other = 1; passed < open_count_; ++other) {
      if (!Slot(other)) continue;
      ++passed;
      if (CompletedName(Slot(other)->entry) == CompletedName(*entry)) {
        RaiseError(ErrorCode::FileAlreadyOpen);
      }
    }
  }

  Handle handle = -1;
  if (mode == FileMode::Input) {
    Condition condition = OpenExisting(entry->name, mode, handle);
    if (condition != Condition::Ok) RaiseError(InputOpenError(condition));
  } else {
    Condition condition = OpenExisting(entry->name, mode, handle);
    if (condition == Condition::NotFound) {
      // By the name as the directory lists it: a link there that leads to no file yet makes it.
      Handle created = -1;
      condition = fs_.Create(entry->name, created);
      if (condition != Condition::Ok) RaiseError(OutputOpenError(OutputStage::Creation, condition));
      (void)fs_.Close(created);
      condition = fs_.OpenWrite(entry->name, handle);
      if (condition != Condition::Ok) {
        RaiseError(OutputOpenError(OutputStage::SecondOpen, condition));
      }
    } else if (condition != Condition::Ok) {
      RaiseError(OutputOpenError(OutputStage::FirstOpen, condition));
    }
  }

  entry->handle = handle;
  if (fs_.IsDevice(handle)) {
    entry->kind = FileKind::Device;
    entry->buffer.Shorten(1);
    if (fs_.MakeRaw(handle) != Condition::Ok) {
      (void)fs_.Close(handle);
      RaiseError(ErrorCode::DeviceIoError);
    }
  } else {
    entry->truncate_pending = mode == FileMode::Output;
  }
  Slot(number) = std::move(slot);
  ++open_count_;
}

// Only a name that must be told from another open file's needs its full path.
const std::string& FileTable::CompletedName(FileEntry& entry) {
  if (entry.completed_name.empty()) {
    entry.completed_name = CompleteName(entry.name, fs_.Paths(), current_directory_);
  }
  return entry.completed_name;
}

FileEntry* FileTable::FindFile(int number) {
  if (number < 1 || number > kMaxFileNumber) return nullptr;
  const std::unique_ptr<OpenFileSlot>& slot = Slot(number);
  return slot ? &slot->entry : nullptr;
}

void FileTable::CloseFiles(std::initializer_list<int> numbers) {
  for (int number : numbers) {
    if (FindFile(number)) CloseOne(number);
  }
}

void FileTable::CloseFiles() {
  for (int number = 1; open_count_ > 0 && number <= kMaxFileNumber; ++number) {
    if (Slot(number)) CloseOne(number);
  }
}

// The file leaves the table before any failure is raised: its number is free and its handle
// closed, so a restarted close-all goes on with the other files.
void FileTable::CloseOne(int number) {
  const std::unique_ptr<OpenFileSlot> slot = std::move(Slot(number));
  FileEntry* const entry = &slot->entry;
  --open_count_;
  ErrorCode failure = ErrorCode::None;
  if (entry->mode == FileMode::Output) failure = WriteOut(*entry);
  const Condition closed = fs_.Close(entry->handle);
  if (failure != ErrorCode::None) RaiseError(failure);
  if (closed != Condition::Ok) RaiseError(TransferError(closed, entry->kind));
}

void FileTable::FlushOutput(FileEntry& entry) {
  const ErrorCode failure = WriteOut(entry);
  if (failure != ErrorCode::None) RaiseError(failure);
}

ErrorCode FileTable::WriteOut(FileEntry& entry) {
  if (entry.truncate_pending) {
    entry.truncate_pending = false;
    const Condition cut = fs_.Truncate(entry.handle);
    if (cut != Condition::Ok) {
      // Writing the buffer over the old content without truncating it would mix the two.
      entry.count = 0;
      return TransferError(cut, entry.kind);
    }
  }
  if (entry.count == 0) return ErrorCode::None;
  const std::size_t size = entry.count;
  // The bytes leave the buffer before the write, so a failed write-out is never repeated.
  entry.count = 0;
  std::size_t taken = 0;
  const Condition written = fs_.Write(entry.handle, entry.buffer.data(), size, taken);
  if (written != Condition::Ok) return TransferError(written, entry.kind);
  if (taken < size) {
    return entry.kind == FileKind::Device ? ErrorCode::DeviceIoError : ErrorCode::DiskFull;
  }
  return ErrorCode::None;
}

bool FileTable::FillBuffer(FileEntry& entry) {
  std::size_t got = 0;
  const Condition read = fs_.Read(entry.handle, entry.buffer.data(), entry.buffer.size(), got);
  if (read != Condition::Ok) RaiseError(TransferError(read, entry.kind));
  entry.count = got;
  entry.position = 0;
  return got > 0;
}

}  // namespace zephron

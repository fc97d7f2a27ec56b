#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace zephron {

namespace {

struct ErrorRow {
  DWORD error;
  Condition condition;
};

// GetLastError to condition, for every call of the seam. A write that runs out of room is
// told apart in Write itself: it comes back as a short count, which the file table reads as
// a full medium.
constexpr ErrorRow kWin32ErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, Condition::NotFound},
    {ERROR_PATH_NOT_FOUND, Condition::PathNotFound},
    {ERROR_INVALID_DRIVE, Condition::PathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, Condition::NoFreeHandle},
    {ERROR_ACCESS_DENIED, Condition::AccessDenied},  // a directory opened as a file too
    {ERROR_SHARING_VIOLATION, Condition::SharingConflict},
    {ERROR_LOCK_VIOLATION, Condition::LockConflict},
    // Another program holds the file through a memory mapping, or made it between the
    // program's look for the name and its creation: held by another program, like a share.
    {ERROR_USER_MAPPED_FILE, Condition::SharingConflict},
    {ERROR_FILE_EXISTS, Condition::SharingConflict},
    {ERROR_ALREADY_EXISTS, Condition::SharingConflict},
    {ERROR_WRITE_PROTECT, Condition::WriteProtected},
    {ERROR_BAD_UNIT, Condition::UnitMissing},
    {ERROR_NOT_READY, Condition::DiskNotReady},
    {ERROR_UNRECOGNIZED_MEDIA, Condition::UnknownMedia},
    {ERROR_CRC, Condition::HardwareFailure},
    {ERROR_SEEK, Condition::HardwareFailure},
    {ERROR_SECTOR_NOT_FOUND, Condition::HardwareFailure},
    {ERROR_READ_FAULT, Condition::HardwareFailure},
    {ERROR_GEN_FAILURE, Condition::HardwareFailure},
    {ERROR_WRITE_FAULT, Condition::WriteFault},
    {ERROR_OUT_OF_PAPER, Condition::OutOfPaper},
    {ERROR_CANNOT_MAKE, Condition::DirectoryFull},
    {ERROR_DISK_FULL, Condition::MediumFull},
    {ERROR_HANDLE_DISK_FULL, Condition::MediumFull},
    {kErrorDiskQuotaExceeded, Condition::MediumFull},
    // A node directory on a file server: where a sysop would look for each.
    {ERROR_BAD_NETPATH, Condition::PathNotFound},     // no such server
    {ERROR_BAD_NET_NAME, Condition::PathNotFound},    // no such share
    {ERROR_DEV_NOT_EXIST, Condition::UnitMissing},    // the share is no longer there
    {ERROR_NETNAME_DELETED, Condition::UnitMissing},  // the connection to it went away
    {ERROR_NETWORK_ACCESS_DENIED, Condition::AccessDenied},
    {ERROR_UNEXP_NET_ERR, Condition::HardwareFailure},
};

bool IsFullMedium(DWORD error) { return ConditionFromWin32Error(error) == Condition::MediumFull; }

Condition LastCondition() { return ConditionFromWin32Error(::GetLastError()); }

// One transfer takes at most what a DWORD counts; the file table never offers more than a
// block.
DWORD Clamp(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

// What a console as a file must not do to the bytes: on input, edit lines, echo and take
// Ctrl+C; on output, act on control characters.
constexpr DWORD kCookedInput = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
constexpr DWORD kCookedOutput = ENABLE_PROCESSED_OUTPUT;

}  // namespace

Condition ConditionFromWin32Error(std::uint32_t error) {
  for (const ErrorRow& row : kWin32ErrorTable) {
    if (row.error == error) return row.condition;
  }
  return Condition::Other;
}

bool WideFromUtf8(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                               length) == length;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

Win32FileSystem::~Win32FileSystem() {
  for (auto& [number, open] : open_) {
    Release(open);
    ::CloseHandle(open.handle);
  }
}

Win32FileSystem::Open* Win32FileSystem::Find(Handle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

// The console's input side or its output side, which two handles on the one console share.
int Win32FileSystem::SideOf(const Open& open) { return open.reads ? 0 : 1; }

void Win32FileSystem::Release(Open& open) {
  if (!open.raw) return;
  open.raw = false;
  FoundMode found;
  if (!raw_consoles_.Remove(SideOf(open), found)) return;
  ::SetConsoleMode(found.buffer, found.mode);
  ::CloseHandle(found.buffer);
}

Condition Win32FileSystem::OpenAs(const std::string& name, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition, Handle& handle) {
  std::wstring wide;
  if (!WideFromUtf8(name, wide)) return Condition::Other;
  HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastCondition();
  Open open;
  open.handle = h;
  open.reads = (access & GENERIC_READ) != 0;
  open.device = ::GetFileType(h) != FILE_TYPE_DISK;
  handle = next_++;
  open_[handle] = open;
  return Condition::Ok;
}

// No sharing options, as in the compatibility mode of the systems the program was made
// for: a file being read may be opened for reading again (the file table allows that), and
// no writer gets in while it is read; a file being written is the writer's alone.
Condition Win32FileSystem::OpenRead(const std::string& name, Handle& handle) {
  return OpenAs(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, handle);
}

Condition Win32FileSystem::OpenWrite(const std::string& name, Handle& handle) {
  return OpenAs(name, GENERIC_WRITE, 0, OPEN_EXISTING, handle);
}

Condition Win32FileSystem::Create(const std::string& name, Handle& handle) {
  return OpenAs(name, GENERIC_WRITE, 0, CREATE_NEW, handle);
}

Condition Win32FileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  Open* open = Find(handle);
  if (open == nullptr) return Condition::Other;
  DWORD n = 0;
  if (!::ReadFile(open->handle, buffer, Clamp(size), &n, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has gone has reached its end.
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      return ConditionFromWin32Error(error);
    }
    n = 0;
  }
  got = n;
  return Condition::Ok;
}

Condition Win32FileSystem::Write(Handle handle, const char* data, std::size_t size,
                                 std::size_t& taken) {
  Open* open = Find(handle);
  if (open == nullptr) return Condition::Other;
  DWORD n = 0;
  if (!::WriteFile(open->handle, data, Clamp(size), &n, nullptr)) {
    const DWORD error = ::GetLastError();
    if (!IsFullMedium(error)) return ConditionFromWin32Error(error);
  }
  taken = n;
  return Condition::Ok;
}

// The truncate comes before the first write-out, while the position is still at the start.
Condition Win32FileSystem::Truncate(Handle handle) {
  Open* open = Find(handle);
  if (open == nullptr) return Condition::Other;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(open->handle, start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(open->handle)) {
    return LastCondition();
  }
  return Condition::Ok;
}

Condition Win32FileSystem::Close(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return Condition::Other;
  Open open = it->second;
  open_.erase(it);
  Release(open);
  return ::CloseHandle(open.handle) ? Condition::Ok : LastCondition();
}

bool Win32FileSystem::IsDevice(Handle handle) {
  const Open* open = Find(handle);
  return open != nullptr && open->device;
}

// Only a console has a mode to change; NUL, a printer port or a pipe pass bytes as they are.
// Asking for the mode takes read access and setting it read and write, whichever way the file
// was opened: a handle of our own on the same device has both.
Condition Win32FileSystem::MakeRaw(Handle handle) {
  Open* open = Find(handle);
  if (open == nullptr || open->raw || !open->device) return Condition::Ok;
  const HANDLE process = ::GetCurrentProcess();
  HANDLE both = nullptr;
  if (!::DuplicateHandle(process, open->handle, process, &both, GENERIC_READ | GENERIC_WRITE, FALSE,
                         0)) {
    return Condition::Ok;
  }
  DWORD mode = 0;
  const bool raw_already = raw_consoles_.Found(SideOf(*open)) != nullptr;
  if (!::GetConsoleMode(both, &mode) || raw_already) {
    ::CloseHandle(both);
    if (!raw_already) return Condition::Ok;  // no console
    raw_consoles_.Add(SideOf(*open), FoundMode{});
  } else {
    // The record that puts it back is made before the change: memory that runs out here
    // leaves the console as it was.
    raw_consoles_.Add(SideOf(*open), FoundMode{both, mode});
    if (!::SetConsoleMode(both, mode & ~(open->reads ? kCookedInput : kCookedOutput))) {
      const Condition refused = LastCondition();
      FoundMode dropped;
      raw_consoles_.Remove(SideOf(*open), dropped);
      ::CloseHandle(both);
      return refused;
    }
  }
  open->raw = true;
  return Condition::Ok;
}

std::string Win32FileSystem::CurrentDirectory() {
  std::wstring path;
  for (DWORD size = MAX_PATH;;) {
    path.resize(size);
    const DWORD length = ::GetCurrentDirectoryW(size, path.data());
    if (length == 0) return ".";
    if (length < size) {
      path.resize(length);
      return Utf8FromWide(path);
    }
    size = length;  // the room it needs, its final null included
  }
}

}  // namespace zephron

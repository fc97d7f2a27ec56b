#include "platform/win32/win32_console.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <limits>

namespace zephron {

namespace {

constexpr WORD kLightGreyOnBlack = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// Whether a person could see the console's window, and so read the prompt and answer it. A
// door started with CREATE_NO_WINDOW (services, some BBSes) has console handles but no window;
// one started in a new console with SW_HIDE has a window that is never shown. A minimised
// window counts as visible: a person can restore it. Some windows are hidden stand-ins for a
// console shown elsewhere, which must count: a pseudo-console's (Windows Terminal, ssh and other
// ConPTY hosts), and one that is not on the desktop at all (wine's console on a terminal).
bool SomeoneSeesTheConsole() {
  HWND window = ::GetConsoleWindow();
  if (window == nullptr) return false;
  if (::IsWindowVisible(window)) return true;
  wchar_t name[32] = {};
  if (::GetClassNameW(window, name, 32) > 0 && std::wcscmp(name, L"PseudoConsoleWindow") == 0) {
    return true;
  }
  return ::GetAncestor(window, GA_PARENT) != ::GetDesktopWindow();
}

// Standard output as CONOUT$ opened for writing only (what `zephron.exe > CON` gives) cannot be
// queried, but it is the console's output all the same: a console write of nothing, which needs
// no more than write access, is refused by every handle that is not a console's output.
bool IsConsoleOutput(HANDLE handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return true;
  DWORD written = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::WriteConsoleW(handle, L"", 0, &written, nullptr) != 0;
}

BOOL WINAPI HoldBreak(DWORD event) { return HoldsOffBreak(event) ? TRUE : FALSE; }

// A key pressed alone that answers nothing: a shift, control or lock key.
bool IsLoneModifier(WORD key) {
  switch (key) {
    // clang-format off
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      return true;
    // clang-format on
    default: return false;
  }
}

}  // namespace

Win32Console::~Win32Console() {
  if (screen_ != nullptr) ::CloseHandle(screen_);
}

bool Win32Console::StdinIsConsole() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 && SomeoneSeesTheConsole();
}

bool Win32Console::StdoutIsConsole() {
  return IsConsoleOutput(::GetStdHandle(STD_OUTPUT_HANDLE)) && SomeoneSeesTheConsole();
}

bool HoldsOffBreak(std::uint32_t event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void Win32Console::IgnoreBreak() {
  if (!break_held_) break_held_ = ::SetConsoleCtrlHandler(HoldBreak, TRUE) != 0;
}

void Win32Console::RestoreBreak() {
  if (break_held_) ::SetConsoleCtrlHandler(HoldBreak, FALSE);
  break_held_ = false;
}

// The console's own screen buffer, never standard output, which may be a file.
bool Win32Console::ClearDisplay() {
  if (screen_ == nullptr) {
    HANDLE screen =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return false;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    CONSOLE_CURSOR_INFO cursor{};
    if (!::GetConsoleScreenBufferInfo(screen, &info) || !::GetConsoleCursorInfo(screen, &cursor)) {
      ::CloseHandle(screen);
      return false;
    }
    screen_ = screen;
    found_attribute_ = info.wAttributes;
    found_cursor_size_ = cursor.dwSize;
    found_cursor_visible_ = cursor.bVisible != 0;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(screen_, &info)) return true;
  const SMALL_RECT window = info.srWindow;
  const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    const COORD start{window.Left, row};
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(screen_, L' ', width, start, &done);
    ::FillConsoleOutputAttribute(screen_, kLightGreyOnBlack, width, start, &done);
  }
  ::SetConsoleTextAttribute(screen_, kLightGreyOnBlack);
  ::SetConsoleCursorPosition(screen_, COORD{window.Left, window.Top});
  const CONSOLE_CURSOR_INFO hidden{static_cast<DWORD>(found_cursor_size_), FALSE};
  ::SetConsoleCursorInfo(screen_, &hidden);
  return true;
}

void Win32Console::RestoreDisplay() {
  if (screen_ == nullptr) return;
  ::SetConsoleTextAttribute(screen_, found_attribute_);
  const CONSOLE_CURSOR_INFO found{static_cast<DWORD>(found_cursor_size_),
                                  found_cursor_visible_ ? TRUE : FALSE};
  ::SetConsoleCursorInfo(screen_, &found);
  ::CloseHandle(screen_);
  screen_ = nullptr;
}

// Ctrl+C comes as a key, not as a break.
bool Win32Console::BeginKeyWait() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (!::GetConsoleMode(in, &found)) return false;
  found_input_mode_ = found;
  ::SetConsoleMode(in, found & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  key_mode_ = true;
  return true;
}

void Win32Console::EndKeyWait() {
  ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), found_input_mode_);
  key_mode_ = false;
  answering_key_held_ = false;
}

void Win32Console::Sleep(std::uint32_t ms) { ::Sleep(static_cast<DWORD>(ms)); }

// Before the key, everything typed goes at once. After it, the events are read one by one, to
// see the answering key's release go by: it comes when the key is let go, which may be long
// after the press that answered.
void Win32Console::DiscardInput() {
  if (!key_mode_) return;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!answering_key_held_) {
    ::FlushConsoleInputBuffer(in);
    return;
  }
  DWORD waiting = 0;
  while (::GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &got) || got == 0) {
      answering_key_held_ = false;  // nothing more can be read: nothing more to wait for
      return;
    }
    if (record.EventType == KEY_EVENT && !record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.wVirtualKeyCode == answering_key_) {
      answering_key_held_ = false;
    }
  }
}

// A key press that is no lone modifier or lock key, within `ms`; any other event is taken
// and the wait goes on with the time that is left.
bool Win32Console::ReadKey(std::uint32_t ms) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;
  const DWORD waited = ::WaitForSingleObject(in, static_cast<DWORD>(ms));
  if (waited == WAIT_TIMEOUT) return false;
  if (waited != WAIT_OBJECT_0) return true;  // nothing can be waited for on it
  if (key_mode_) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &got) || got == 0) return true;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown ||
        IsLoneModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      return false;
    }
    answering_key_ = record.Event.KeyEvent.wVirtualKeyCode;
    answering_key_held_ = true;
    return true;
  }
  // Not a console: one byte or the end of the input ends the wait.
  char key = 0;
  DWORD got = 0;
  ::ReadFile(in, &key, 1, &got, nullptr);
  return true;
}

// The key's release, and a paste or a key that comes in pieces over a remote console, must
// not reach whoever reads next: any event at all is input that is not yet quiet, and so is
// the answering key while it is held down, until its release has been discarded.
bool Win32Console::InputArrives(std::uint32_t ms) {
  const bool arrived = ::WaitForSingleObject(::GetStdHandle(STD_INPUT_HANDLE),
                                             static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  return arrived || answering_key_held_;
}

std::uint32_t Win32Console::NowMs() { return static_cast<std::uint32_t>(::GetTickCount64()); }

// One WriteFile, so that reports from several runs that share one output never mix.
void Win32Console::Write(std::string_view bytes) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD written = 0;
  ::WriteFile(
      out, bytes.data(),
      static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max())),
      &written, nullptr);
}

}  // namespace zephron

// The Win32 console against the real console API. What needs a console runs only where the
// process has one: under wine that is under a terminal, which the win32_console_under_a_pty
// test gives these tests; run plainly they skip and say so.
#include "platform/win32/win32_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/console_services.h"
#include "files/file_table.h"
#include "platform/win32/win32_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using namespace std::chrono_literals;

// Puts `replacement` on a standard handle for the guard's lifetime.
class StdHandleSwap {
 public:
  StdHandleSwap(DWORD which, HANDLE replacement) : which_(which), saved_(::GetStdHandle(which)) {
    ::SetStdHandle(which, replacement);
  }
  ~StdHandleSwap() { ::SetStdHandle(which_, saved_); }
  StdHandleSwap(const StdHandleSwap&) = delete;
  StdHandleSwap& operator=(const StdHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

bool HasConsole() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

// Run under a pty to get a console, these tests must not skip for the lack of one.
bool ConsoleExpected() { return std::getenv("ZEPHRON_EXPECT_CONSOLE") != nullptr; }

#define REQUIRE_CONSOLE()                                                                  \
  if (!HasConsole() && ConsoleExpected()) FAIL() << "run for a console, and none is here"; \
  if (!HasConsole())                                                                       \
  GTEST_SKIP() << "standard input and output are no console here; wine gives a program "   \
                  "one only under a terminal (ctest runs these again under a pty)"

// NUL answers as a character device, like the console; only the console API tells them apart.
TEST(Win32ConsoleFacts, OnlyAConsoleCounts) {
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  // Written to only, as `> NUL` opens it: still no console.
  HANDLE nul_written = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul_written, INVALID_HANDLE_VALUE);
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  wchar_t dir[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring name = std::wstring(dir) + L"zephron-console-fact.txt";
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Win32Console console;
  for (HANDLE h : {nul, nul_written, read_end, write_end, file}) {
    StdHandleSwap in(STD_INPUT_HANDLE, h), out(STD_OUTPUT_HANDLE, h);
    EXPECT_FALSE(console.StdinIsConsole());
    EXPECT_FALSE(console.StdoutIsConsole());
  }
  for (HANDLE h : {nul, nul_written, read_end, write_end, file}) ::CloseHandle(h);
}

TEST(Win32ConsoleWrite, AllBytesInOneWrite) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  std::string report = "\r\nFile not found in module ZEPHRON at address 1000:0020\r\n";
  report += std::string(1, '\0') + "\x1a\xff";
  {
    StdHandleSwap out(STD_OUTPUT_HANDLE, write_end);
    Win32Console console;
    console.Write(report);
  }
  ::CloseHandle(write_end);
  std::string got;
  char buffer[256];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr));
  got.assign(buffer, n);
  ::CloseHandle(read_end);
  EXPECT_EQ(got, report) << "one read of the pipe finds the whole text";
}

TEST(Win32ConsoleScreen, ClearedGreyOnBlackAndPutBack) {
  REQUIRE_CONSOLE();
  HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  constexpr WORD kYellowOnBlue =
      FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
  const SMALL_RECT window = info.srWindow;
  const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
  DWORD done = 0;
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    ::FillConsoleOutputCharacterW(screen, L'x', width, COORD{window.Left, row}, &done);
    ::FillConsoleOutputAttribute(screen, kYellowOnBlue, width, COORD{window.Left, row}, &done);
  }
  ASSERT_TRUE(::SetConsoleTextAttribute(screen, kYellowOnBlue));
  const CONSOLE_CURSOR_INFO before{40, TRUE};
  ASSERT_TRUE(::SetConsoleCursorInfo(screen, &before));

  Win32Console console;
  ASSERT_TRUE(console.ClearDisplay());
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    std::vector<wchar_t> text(width);
    std::vector<WORD> colours(width);
    ASSERT_TRUE(
        ::ReadConsoleOutputCharacterW(screen, text.data(), width, COORD{window.Left, row}, &done));
    ASSERT_TRUE(::ReadConsoleOutputAttribute(screen, colours.data(), width, COORD{window.Left, row},
                                             &done));
    EXPECT_EQ(std::wstring(text.begin(), text.end()), std::wstring(width, L' ')) << "row " << row;
    EXPECT_EQ(colours, std::vector<WORD>(width, 7)) << "row " << row;
  }
  CONSOLE_CURSOR_INFO cursor{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
  ASSERT_TRUE(::GetConsoleCursorInfo(screen, &cursor));
  EXPECT_EQ(info.dwCursorPosition.X, window.Left);
  EXPECT_EQ(info.dwCursorPosition.Y, window.Top);
  EXPECT_FALSE(cursor.bVisible);
  EXPECT_EQ(info.wAttributes, 7);

  console.RestoreDisplay();
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
  ASSERT_TRUE(::GetConsoleCursorInfo(screen, &cursor));
  EXPECT_TRUE(cursor.bVisible);
  EXPECT_EQ(cursor.dwSize, 40u);
  EXPECT_EQ(info.wAttributes, kYellowOnBlue);
  ::SetConsoleTextAttribute(screen, 7);
  ::CloseHandle(screen);
}

// `zephron.exe > CON` gives standard output as the console's output opened for writing only,
// which the console API will not query; it is the console all the same.
TEST(Win32ConsoleFacts, TheConsoleOpenedForWritingOnlyCounts) {
  REQUIRE_CONSOLE();
  HANDLE written = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(written, INVALID_HANDLE_VALUE);
  DWORD mode = 0;
  if (::GetConsoleMode(written, &mode)) {
    ::CloseHandle(written);
    GTEST_SKIP() << "this console answers GetConsoleMode on a handle opened for writing only";
  }
  {
    StdHandleSwap out(STD_OUTPUT_HANDLE, written);
    Win32Console console;
    EXPECT_TRUE(console.StdoutIsConsole());
    EXPECT_TRUE(console.StdinIsConsole());
  }
  ::CloseHandle(written);
}

INPUT_RECORD Key(WORD virtual_key, wchar_t text, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = text;
  return record;
}

void Type(HANDLE in, std::vector<INPUT_RECORD> records) {
  DWORD written = 0;
  ::WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written);
}

// Whatever goes wrong, a Ctrl+C typed into the console must not end the test program.
BOOL WINAPI SwallowBreak(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// A key typed ahead does not answer the wait, nor does a lone Shift or lock key; Ctrl+C is a
// key like any other, and the input mode is as found afterwards.
TEST(Win32ConsoleKeyWait, OneRealKeyTypedAfterThePrompt) {
  REQUIRE_CONSOLE();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &found));
  ASSERT_TRUE(::SetConsoleCtrlHandler(SwallowBreak, TRUE));
  ::FlushConsoleInputBuffer(in);
  Type(in, {Key('A', L'a', true), Key('A', L'a', false)});

  std::atomic<bool> waiting{true};
  DWORD mode_during = 0;
  bool ended_too_soon = false, ctrl_c_was_no_key = false;
  std::thread typist([&] {
    // Well after the pause and the discard of what was typed ahead.
    std::this_thread::sleep_for(500ms);
    ::GetConsoleMode(in, &mode_during);
    Type(in, {Key(VK_SHIFT, 0, true)});
    for (const WORD lock : {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL}) {
      Type(in, {Key(lock, 0, true), Key(lock, 0, false)});
    }
    std::this_thread::sleep_for(300ms);
    ended_too_soon = !waiting;
    INPUT_RECORD ctrl_c = Key('C', 3, true);
    ctrl_c.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    Type(in, {ctrl_c, Key(VK_SHIFT, 0, false), Key('C', 3, false)});
    std::this_thread::sleep_for(300ms);
    if (waiting) {
      // Taken as a break, not as a key: end the wait another way.
      ctrl_c_was_no_key = true;
      Type(in, {Key('Z', L'z', true), Key('Z', L'z', false)});
    }
  });
  Win32Console console;
  ConsoleServices(console).WaitKey();
  waiting = false;
  typist.join();

  EXPECT_FALSE(ended_too_soon) << "a key typed ahead, a lone Shift or a lock key ended the wait";
  EXPECT_FALSE(ctrl_c_was_no_key) << "Ctrl+C must come as a key";
  EXPECT_EQ(mode_during & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  DWORD mode_after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &mode_after));
  EXPECT_EQ(mode_after, found);
  DWORD left = 99;
  ASSERT_TRUE(::GetNumberOfConsoleInputEvents(in, &left));
  EXPECT_EQ(left, 0u) << "the rest of the key stays with the wait";
  ::FlushConsoleInputBuffer(in);
  ::SetConsoleCtrlHandler(SwallowBreak, FALSE);
}

// A key held a while answers the prompt at its press; its release, which comes later, is
// still the wait's and must not reach the next program. Other keys pressed meanwhile do not
// end the wait early; a key never released ends it at the bound (or the test would hang).
TEST(Win32ConsoleKeyWait, TheAnsweringKeysReleaseStaysWithTheWait) {
  REQUIRE_CONSOLE();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(in);
  const struct {
    const char* what;
    std::chrono::milliseconds held;  // from the press to the release; 0: never released
  } cases[] = {{"held 400 ms", 400ms}, {"never released", 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> waiting{true};
    bool released_after_the_end = false;
    std::thread typist([&] {
      std::this_thread::sleep_for(400ms);  // after the pause
      Type(in, {Key('A', L'a', true)});
      if (c.held == 0ms) return;
      std::this_thread::sleep_for(c.held / 2);
      Type(in, {Key('B', L'b', true), Key('B', L'b', false)});  // another key meanwhile
      std::this_thread::sleep_for(c.held / 2);
      released_after_the_end = !waiting;
      Type(in, {Key('A', L'a', false)});
    });
    Win32Console console;
    ConsoleServices(console).WaitKey();
    waiting = false;
    typist.join();
    EXPECT_FALSE(released_after_the_end) << "the wait ended while the key was still held";
    DWORD left = 99;
    ASSERT_TRUE(::GetNumberOfConsoleInputEvents(in, &left));
    EXPECT_EQ(left, 0u) << "the key's release was left for the next program";
    ::FlushConsoleInputBuffer(in);
  }
}

// Nobody answers: the wait ends by itself at its bound, with the input mode as found.
TEST(Win32ConsoleKeyWait, NoKeyEndsTheWaitAtItsBound) {
  REQUIRE_CONSOLE();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &found));
  ::FlushConsoleInputBuffer(in);
  Win32Console console;
  ConsoleServices(console, 300).WaitKey();
  DWORD mode_after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &mode_after));
  EXPECT_EQ(mode_after, found);
}

std::atomic<int> g_seen{0}, g_reached{0};
// Sees every Ctrl+C first and passes it on.
BOOL WINAPI SeeBreak(DWORD event) {
  if (event == CTRL_C_EVENT) ++g_seen;
  return FALSE;
}
// Stands for what was there before the program: it takes the break and keeps the process.
BOOL WINAPI TakeBreak(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  ++g_reached;
  return TRUE;
}

bool WaitFor(const std::atomic<int>& count) {
  for (int i = 0; i < 500 && count == 0; ++i) std::this_thread::sleep_for(10ms);
  return count != 0;
}

TEST(Win32ConsoleBreak, HeldOffUntilRestored) {
  REQUIRE_CONSOLE();
  g_seen = 0;
  g_reached = 0;
  ASSERT_TRUE(::SetConsoleCtrlHandler(TakeBreak, TRUE));
  Win32Console console;
  console.IgnoreBreak();
  ASSERT_TRUE(::SetConsoleCtrlHandler(SeeBreak, TRUE));
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const bool seen = WaitFor(g_seen);
  ::SetConsoleCtrlHandler(SeeBreak, FALSE);
  if (!seen) {
    console.RestoreBreak();
    ::SetConsoleCtrlHandler(TakeBreak, FALSE);
    GTEST_SKIP() << "no Ctrl+C event reaches the process here";
  }
  // The handlers run one after the other on the thread of the event; let them finish.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(g_reached, 0) << "the break got past the program";

  console.RestoreBreak();
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(WaitFor(g_reached)) << "after the restore the break goes where it went before";
  ::SetConsoleCtrlHandler(TakeBreak, FALSE);
}

// Which events the run's console control handler takes; wine sends a test no Ctrl+Break.
TEST(Win32Break, CtrlCAndCtrlBreakHeldOffTheRestGoOn) {
  const struct {
    DWORD event;
    bool held;
  } rows[] = {{CTRL_C_EVENT, true},
              {CTRL_BREAK_EVENT, true},
              {CTRL_CLOSE_EVENT, false},
              {CTRL_LOGOFF_EVENT, false},
              {CTRL_SHUTDOWN_EVENT, false}};
  for (const auto& row : rows) EXPECT_EQ(HoldsOffBreak(row.event), row.held) << row.event;
}

// The console opened as a file passes bytes untranslated while open, and its mode comes back
// at the close.
TEST(Win32ConsoleAsFile, RawWhileOpenAndPutBack) {
  REQUIRE_CONSOLE();
  HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD out_found = 0, in_found = 0, mode = 0;
  ASSERT_TRUE(::GetConsoleMode(screen, &out_found));
  ASSERT_TRUE(::GetConsoleMode(in, &in_found));
  {
    Win32FileSystem fs;
    FileTable files(fs);
    ASSERT_EQ(testing::FailureOf(
                  [&] { files.OpenFile("CON", 3, kDefaultRecordLength, FileMode::Output); }),
              std::nullopt);
    ASSERT_EQ(testing::FailureOf(
                  [&] { files.OpenFile("CON", 2, kDefaultRecordLength, FileMode::Input); }),
              std::nullopt);
    EXPECT_EQ(files.FindFile(3)->kind, FileKind::Device);
    ASSERT_TRUE(::GetConsoleMode(screen, &mode));
    EXPECT_EQ(mode & ENABLE_PROCESSED_OUTPUT, 0u);
    ASSERT_TRUE(::GetConsoleMode(in, &mode));
    EXPECT_EQ(mode & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    files.CloseFiles();
  }
  ASSERT_TRUE(::GetConsoleMode(screen, &mode));
  EXPECT_EQ(mode, out_found);
  ASSERT_TRUE(::GetConsoleMode(in, &mode));
  EXPECT_EQ(mode, in_found);
  ::CloseHandle(screen);
}

}  // namespace
}  // namespace zephron

namespace {

// The build's path as wine shows it: its Z: drive is the root of the file system.
std::wstring ProgramPath() {
  std::wstring program = std::filesystem::path(ZEPHRON_BINARY).wstring();
  if (!program.empty() && program[0] == L'/') program = L"Z:" + program;
  std::replace(program.begin(), program.end(), L'/', L'\\');
  return program;
}

}  // namespace

// A BBS or a service that starts its doors with CREATE_NO_WINDOW gives them console handles
// but no console window: nobody could see the prompt or answer it, so a failed run (here:
// no ZEPHRON.CFG) must end without waiting for a key.
TEST(Win32ConsoleWithoutAWindow, AFailedRunEndsWithoutWaiting) {
  zephron::testing::TempDir node;
  const std::wstring program = ProgramPath();
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, node.path().c_str(), &startup, &child))
      << "cannot start " << std::filesystem::path(program).string() << ": " << ::GetLastError();
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 10000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "still waiting for a key after 10 s";
  EXPECT_EQ(code, 0u);
}

namespace {

// What a door's console shows: the test attaches to it for a moment.
struct ConsoleLook {
  bool attached = false;
  HWND window = nullptr;
  bool visible = false;
  std::wstring text;  // the rows of its screen buffer, one after the other
};

ConsoleLook LookAt(DWORD pid) {
  ConsoleLook look;
  ::FreeConsole();
  if (!::AttachConsole(pid)) return look;
  look.attached = true;
  look.window = ::GetConsoleWindow();
  look.visible = look.window != nullptr && ::IsWindowVisible(look.window);
  HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(screen, &info)) {
    // The whole buffer: a minimised window shows little of it.
    const DWORD width = static_cast<DWORD>(info.dwSize.X);
    for (SHORT row = 0; row < info.dwSize.Y; ++row) {
      std::vector<wchar_t> line(width);
      DWORD got = 0;
      ::ReadConsoleOutputCharacterW(screen, line.data(), width, COORD{0, row}, &got);
      look.text.append(line.data(), got);
    }
  }
  if (screen != INVALID_HANDLE_VALUE) ::CloseHandle(screen);
  ::FreeConsole();
  return look;
}

void PressKeyIn(DWORD pid) {
  ::FreeConsole();
  if (!::AttachConsole(pid)) return;
  HANDLE keys =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (keys != INVALID_HANDLE_VALUE) {
    zephron::Type(keys, {zephron::Key('X', L'x', true), zephron::Key('X', L'x', false)});
    ::CloseHandle(keys);
  }
  ::FreeConsole();
}

// Wine gives a new console a window only when it has a display, from the first program of
// its session on; .ci/run starts Xvfb for the Windows leg and says so here.
bool ConsoleWindowExpected() { return std::getenv("ZEPHRON_EXPECT_CONSOLE_WINDOW") != nullptr; }

}  // namespace

// A door in a console window of its own, as a BBS starts it with CREATE_NEW_CONSOLE and the
// window shown as STARTUPINFO.wShowWindow says, straight or through a batch file's cmd. A
// failed run (no ZEPHRON.CFG) shows its prompt in a window a person can see or restore, and
// a key typed there ends it; in a hidden window nobody could answer, so it ends by itself.
TEST(Win32DoorWindow, PromptOnlyWhereAPersonCanSeeIt) {
  if (::GetConsoleWindow() != nullptr) {
    GTEST_SKIP() << "this test attaches to the door's console, and so runs only in a process "
                    "without a console of its own (as ctest runs it)";
  }
  const struct {
    const char* what;
    WORD show;
    bool through_cmd;
    bool prompt;
  } cases[] = {
      // First: it tells whether new consoles get a window here at all.
      {"shown", SW_SHOWNORMAL, false, true},
      {"minimised", SW_SHOWMINNOACTIVE, false, true},
      {"hidden", SW_HIDE, false, false},
      {"hidden, through cmd /c", SW_HIDE, true, false},
  };
  const std::wstring program = ProgramPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zephron::testing::TempDir node;
    std::wstring command = L"\"" + program + L"\"";
    if (c.through_cmd) command = L"cmd.exe /c " + command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = c.show;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NEW_CONSOLE, nullptr, node.path().c_str(), &startup,
                                 &child))
        << ::GetLastError();
    bool prompted = false, had_window = false;
    ConsoleLook look;
    for (int i = 0; i < 150 && !prompted; ++i) {  // up to 15 s
      if (::WaitForSingleObject(child.hProcess, 100) == WAIT_OBJECT_0) break;
      look = LookAt(child.dwProcessId);
      had_window = had_window || look.window != nullptr;
      prompted = look.text.find(L"Hit any key to return to system") != std::wstring::npos;
    }
    if (c.prompt && !had_window && !prompted) {
      ::TerminateProcess(child.hProcess, 1);
      ::CloseHandle(child.hThread);
      ::CloseHandle(child.hProcess);
      if (ConsoleWindowExpected()) FAIL() << "a new console got no window, though a display is set";
      GTEST_SKIP() << "wine gave the new console no window: it makes one only with an X display "
                      "(DISPLAY) from the start of its session, as .ci/run gives it";
    }
    if (c.prompt) {
      EXPECT_TRUE(prompted) << "no prompt in a window a person can see; it showed: "
                            << std::string(look.text.begin(), look.text.end());
      EXPECT_TRUE(look.visible) << "the window is not visible, so the case is not what it says";
      // The prompt discards what comes during its pause: a key now and then until it ends.
      for (int i = 0; i < 30 && ::WaitForSingleObject(child.hProcess, 300) != WAIT_OBJECT_0; ++i) {
        PressKeyIn(child.dwProcessId);
      }
    }
    const DWORD waited = ::WaitForSingleObject(child.hProcess, 10000);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    EXPECT_FALSE(!c.prompt && prompted) << "a prompt in a window nobody can see";
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "still waiting for a key";
    EXPECT_EQ(code, 0u);
  }
}

// A person at a pseudo-console (Windows Terminal, ssh and other ConPTY hosts) keeps the
// prompt, though the console's window there is a hidden stand-in for the terminal's.
TEST(Win32DoorWindow, APseudoConsoleKeepsThePrompt) {
  using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using ClosePseudoConsoleCall = void(WINAPI*)(void*);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto create_console = reinterpret_cast<CreatePseudoConsoleCall>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close_console = reinterpret_cast<ClosePseudoConsoleCall>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "ClosePseudoConsole")));
  if (create_console == nullptr || close_console == nullptr) {
    GTEST_SKIP() << "no pseudo-console here (Windows has one from 10 version 1809 on)";
  }
  // Pipes too large to fill, so that the console host never waits for the test to read.
  HANDLE keys_read = nullptr, keys = nullptr, screen = nullptr, screen_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&keys_read, &keys, nullptr, 1 << 20));
  ASSERT_TRUE(::CreatePipe(&screen, &screen_write, nullptr, 1 << 20));
  void* console = nullptr;
  ASSERT_EQ(create_console(COORD{80, 25}, keys_read, screen_write, 0, &console), S_OK);
  ::CloseHandle(keys_read);
  ::CloseHandle(screen_write);

  constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // ProcThreadAttributePseudoConsole
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  ASSERT_TRUE(::InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  ASSERT_TRUE(::UpdateProcThreadAttribute(attributes, 0, kPseudoConsoleAttribute, console,
                                          sizeof console, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  // As a terminal starts a shell: none of the test's own handles, the pseudo-console's instead.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  zephron::testing::TempDir node;
  std::wstring command = L"\"" + ProgramPath() + L"\"";
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               EXTENDED_STARTUPINFO_PRESENT, nullptr, node.path().c_str(),
                               &startup.StartupInfo, &child))
      << ::GetLastError();

  std::string shown;
  const auto read_screen = [&] {
    DWORD waiting = 0, got = 0;
    while (::PeekNamedPipe(screen, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      std::string part(waiting, '\0');
      if (!::ReadFile(screen, part.data(), waiting, &got, nullptr)) return;
      shown.append(part.data(), got);
    }
  };
  const auto prompted = [&] {
    std::string text = shown;  // the host may move the cursor between the words
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text.find("Hitanykeytoreturntosystem") != std::string::npos;
  };
  bool ended = false;
  for (int i = 0; i < 150 && !ended && !prompted(); ++i) {  // up to 15 s
    ended = ::WaitForSingleObject(child.hProcess, 100) == WAIT_OBJECT_0;
    read_screen();
  }
  read_screen();
  const bool reported = shown.find("File not found") != std::string::npos;
  if (prompted()) {
    // The prompt discards what comes during its pause: a key now and then until it ends.
    DWORD written = 0;
    for (int i = 0; i < 30 && ::WaitForSingleObject(child.hProcess, 300) != WAIT_OBJECT_0; ++i) {
      ::WriteFile(keys, "x", 1, &written, nullptr);
      read_screen();
    }
  }
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 10000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(keys);
  close_console(console);
  ::CloseHandle(screen);
  ::DeleteProcThreadAttributeList(attributes);
  if (ended && !reported) {
    GTEST_SKIP() << "the pseudo-console gave the program no console handles (wine's does not): "
                    "its report never reached the pseudo-console";
  }
  EXPECT_TRUE(prompted()) << "no prompt at the pseudo-console; it showed: " << shown;
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "still waiting after the keys";
  EXPECT_EQ(code, 0u);
}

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
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  wchar_t dir[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring name = std::wstring(dir) + L"zephron-console-fact.txt";
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Win32Console console;
  for (HANDLE h : {nul, read_end, write_end, file}) {
    StdHandleSwap in(STD_INPUT_HANDLE, h), out(STD_OUTPUT_HANDLE, h);
    EXPECT_FALSE(console.StdinIsConsole());
    EXPECT_FALSE(console.StdoutIsConsole());
  }
  for (HANDLE h : {nul, read_end, write_end, file}) ::CloseHandle(h);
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

// A key typed ahead does not answer the wait, nor does a lone Shift; Ctrl+C is a key like
// any other, and the input mode is as found afterwards.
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

  EXPECT_FALSE(ended_too_soon) << "a key typed ahead or a lone Shift ended the wait";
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

// A BBS or a service that starts its doors with CREATE_NO_WINDOW gives them console handles
// but no console window: nobody could see the prompt or answer it, so a failed run (here:
// no ZEPHRON.CFG) must end without waiting for a key.
TEST(Win32ConsoleWithoutAWindow, AFailedRunEndsWithoutWaiting) {
  zephron::testing::TempDir node;
  // The build's path as wine shows it: its Z: drive is the root of the file system.
  std::wstring program = std::filesystem::path(ZEPHRON_BINARY).wstring();
  if (!program.empty() && program[0] == L'/') program = L"Z:" + program;
  std::replace(program.begin(), program.end(), L'/', L'\\');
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

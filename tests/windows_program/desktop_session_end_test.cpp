// kova.exe's desktop when the session ends (sign-out, shut-down): told so as Windows
// tells it, through its top-level windows, it runs the safe exit its tray's quit item
// runs, answers once it has wound down, and ends with code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "windows_program/child_run.h"
#include "windows_program/desktop_windows.h"
#include "windows_program/program_paths.h"

namespace {

using kova::testing::Handle;

// The process's top-level window of the class, once it has one (at most 60 s).
HWND window_once_made(DWORD process, const wchar_t* window_class, HANDLE alive) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    if (HWND window = kova::testing::window_of_process(process, window_class)) return window;
    if (WaitForSingleObject(alive, 50) == WAIT_OBJECT_0) return nullptr;  // it ended instead
  }
  return nullptr;
}

TEST(SessionEnd, TheDesktopRunsItsSafeExitAndEndsWithTheSession) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  std::string line = "\"" + kova::testing::program_path("kova") + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started))
      << GetLastError();
  CloseHandle(started.hThread);
  Handle desktop{started.hProcess};
  const HWND window = window_once_made(started.dwProcessId, L"KovaSessionEnd", desktop.value);
  if (!window) TerminateProcess(desktop.value, 1);
  ASSERT_NE(window, nullptr) << "the desktop has no window that hears of the session's end";

  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                  10'000, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the desktop holds the session up";
  // Windows may end the process as soon as this is answered: the desktop answers once
  // its safe exit is through and it is ending by itself.
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30'000, &answer);
  if (WaitForSingleObject(desktop.value, 30'000) != WAIT_OBJECT_0) {
    TerminateProcess(desktop.value, 1);
    FAIL() << "the desktop did not end";
  }
  DWORD code = 1;
  GetExitCodeProcess(desktop.value, &code);
  EXPECT_EQ(code, 0u) << "the desktop did not end through its safe exit";
}

}  // namespace

// kova.exe's desktop in a session: when the session ends (sign-out, shut-down), told so
// as Windows tells it, through its top-level windows, it runs the safe exit its tray's
// quit item runs, answers once it has wound down, and ends with code 0; when the shell
// restarts, its tray icon comes back.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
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

// kova.exe's desktop, started on this desktop; ended at the end of the case the way a
// session's end ends it.
class RunningDesktop {
 public:
  RunningDesktop() {
    std::string line = "\"" + kova::testing::program_path("kova") + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
      return;
    CloseHandle(started.hThread);
    process_.value = started.hProcess;
    session_window_ = window_once_made(started.dwProcessId, L"KovaSessionEnd", process_.value);
  }
  ~RunningDesktop() {
    if (process_.value && WaitForSingleObject(process_.value, 0) != WAIT_OBJECT_0)
      TerminateProcess(process_.value, 1);
  }
  HANDLE process() const { return process_.value; }
  HWND session_window() const { return session_window_; }

  // As Windows ends the session; the exit code, or nullopt when it did not end.
  std::optional<DWORD> end_session() {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(session_window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                             10'000, &answer) ||
        answer != TRUE)
      return std::nullopt;
    // Windows may end the process as soon as this is answered: the desktop answers once
    // its safe exit is through and it is ending by itself.
    SendMessageTimeoutW(session_window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30'000,
                        &answer);
    if (WaitForSingleObject(process_.value, 30'000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 1;
    GetExitCodeProcess(process_.value, &code);
    return code;
  }

 private:
  Handle process_;
  HWND session_window_ = nullptr;
};

TEST(SessionEnd, TheDesktopRunsItsSafeExitAndEndsWithTheSession) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  RunningDesktop desktop;
  ASSERT_NE(desktop.process(), nullptr) << GetLastError();
  ASSERT_NE(desktop.session_window(), nullptr)
      << "the desktop has no window that hears of the session's end";
  EXPECT_EQ(desktop.end_session(), std::optional<DWORD>(0))
      << "the desktop did not end through its safe exit";
}

TEST(TrayAfterShellRestart, TheDesktopsTrayIconComesBackAfterTheShellRestarts) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  kova::testing::StandInNotificationArea area;
  ASSERT_TRUE(area.ready());
  RunningDesktop desktop;
  ASSERT_NE(desktop.session_window(), nullptr);
  // The tray is built shortly after the setup.
  const auto first = area.wait_for_additions(1);
  ASSERT_EQ(first.size(), 1u) << "the desktop built no tray icon";
  area.restart();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &ignored);
  const auto again = area.wait_for_additions(2);
  ASSERT_EQ(again.size(), 2u) << "the desktop's icon was not added again";
  EXPECT_EQ(again[1].window, first[0].window);
  EXPECT_EQ(again[1].id, first[0].id);
  EXPECT_EQ(desktop.end_session(), std::optional<DWORD>(0));
}

}  // namespace

// kova.exe (beside the check) as a real Windows starts it: from an unelevated process
// its manifest makes the start ask for administrator rights, and, started elevated
// from a console without handles of its own, a tool mode prints into that console.
// Wine neither asks for elevation nor gives a console it can read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/sidecar/sidecar_pipe.h"
#include "platform/win32/win32_host.h"
#include "platform_check/check_host.h"

namespace {

using namespace kova;
using kova::testing::running_under_wine;
using kova::testing::this_process_is_elevated;

constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

// Starts kova.exe with `arguments` and no standard handles at all, as a console's
// windowed program gets them; the process handle, or nullptr with the error in `error`.
HANDLE start_without_handles(const std::wstring& arguments, DWORD* error) {
  const std::wstring program = kova::testing::beside_this_check(L"kova.exe");
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    *error = GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

std::wstring console_text() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    text.resize(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(text.size()), COORD{0, 0}, &read);
    text.resize(read);
  }
  CloseHandle(out);
  return text;
}

class WindowsProgramContract : public ::testing::Test {
 protected:
  void unproven(const char* behaviour) { RecordProperty("unproven", behaviour); }
  platform::win32::Win32Host host_;
};

TEST_F(WindowsProgramContract, AnUnelevatedStartOfTheDesktopAsksForAdministratorRights) {
  if (running_under_wine()) return unproven("elevation_prompt");
  if (this_process_is_elevated()) return unproven("unelevated_start");
  DWORD error = 0;
  HANDLE process = start_without_handles(L"--timer-scan-probe", &error);
  if (process) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
  EXPECT_EQ(process, nullptr) << "kova.exe started without administrator rights";
  EXPECT_EQ(error, kElevationRequired);
}

TEST_F(WindowsProgramContract, AToolModeStartedFromAConsolePrintsIntoIt) {
  if (running_under_wine()) return unproven("console_attach");
  if (!this_process_is_elevated()) return unproven("elevated_start");
  if (!GetConsoleWindow()) {
    ASSERT_TRUE(AllocConsole()) << GetLastError();
  }
  // Another sidecar of this user holds its mutex: the mode prints its refusal at once.
  auto sid = games::sidecar::current_user_sid_string(host_.platform().security);
  ASSERT_TRUE(sid);
  HANDLE held = CreateMutexA(nullptr, TRUE, games::sidecar::sidecar_mutex_name(*sid).c_str());
  ASSERT_NE(held, nullptr) << GetLastError();
  DWORD error = 0;
  HANDLE process = start_without_handles(L"--runtime-sidecar", &error);
  ASSERT_NE(process, nullptr) << error;
  EXPECT_EQ(WaitForSingleObject(process, 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  CloseHandle(held);
  EXPECT_EQ(code, 1u);
  EXPECT_NE(console_text().find(L"Runtime sidecar failed: Endpoint(AlreadyRunning)"), std::wstring::npos);
}

}  // namespace

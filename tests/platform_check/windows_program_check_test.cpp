// kova.exe (beside the check) as a real Windows starts it: from an unelevated process
// its manifest makes the start ask for administrator rights; started elevated from a
// console without handles of its own, a tool mode prints into that console; and a copy
// started from a folder that holds a pdh.dll of someone else's takes Windows' own from
// System32. Wine neither asks for elevation, nor gives a console it can read back, nor
// heeds the image's DependentLoadFlags.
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

// A folder of the temporary folder, removed with what is in it.
struct ScratchFolder {
  std::wstring path;
  ScratchFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path = std::wstring(temp) + L"kova-platform-check-dlls-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~ScratchFolder() {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do DeleteFileW((path + found.cFileName).c_str());
      while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }
};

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

// A DLL planted beside a copy of kova.exe (a downloads folder, an unpacked archive)
// is never loaded in place of Windows' own: kova.exe imports pdh.dll, which is not
// one of the DLLs Windows always takes from System32, and a tool mode run from there
// must neither fail to start nor leave the planted DLL's marker. The marker DLL comes
// with the check as "pdh-marker\pdh.dll"; a folder the check was copied to without it
// cannot plant one.
TEST_F(WindowsProgramContract, ACopyBesideAPlantedPdhDllLoadsWindowsOwn) {
  if (!running_under_wine() && !this_process_is_elevated()) return unproven("elevated_start");
  const std::wstring marker = kova::testing::beside_this_check(L"pdh-marker\\pdh.dll");
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return unproven("pdh_marker_dll");
  ScratchFolder folder;
  const std::wstring copy = folder.path + L"kova.exe";
  ASSERT_TRUE(CopyFileW(kova::testing::beside_this_check(L"kova.exe").c_str(), copy.c_str(), FALSE)) << GetLastError();
  ASSERT_TRUE(CopyFileW(marker.c_str(), (folder.path + L"pdh.dll").c_str(), FALSE)) << GetLastError();
  // A tool mode without its value ends at once with 2, once every import is resolved.
  std::wstring line = L"\"" + copy + L"\" --timer-scan-probe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             folder.path.c_str(), &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);
  const bool ended = WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  const bool marked = GetFileAttributesW((folder.path + L"pdh-marker-loaded.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
  // Wine's loader takes the program's own folder first whatever the image asks.
  if (running_under_wine()) return unproven("dependent_load_flags");
  ASSERT_TRUE(ended) << "the tool mode did not end within a minute";
  EXPECT_EQ(code, 2u) << "the copy did not start (0x" << std::hex << code << ")";
  EXPECT_FALSE(marked) << "the planted pdh.dll was loaded";
}

}  // namespace

// The desktop's dealings with Windows beyond its web view, on the PC the check runs
// on: an icon message reaches only a window of this process; what the program opens
// for the user is started by the desktop shell, as the signed-in user, unelevated
// however the program runs; the WebView2 loader's signature chains to Microsoft's
// roots, and a file that fails the check is reported as failing it, not as a missing
// runtime, be it unsigned or a signed loader with a byte changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win32/desktop/win32_desktop_windows.h"
#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/shell/runtime_missing_notice.h"
#include "platform/win32/trust/win32_trust.h"
#include "platform/win32/wide_text.h"
#include "platform_check/check_host.h"

namespace {

using namespace kova::platform;
using namespace std::chrono_literals;
using kova::testing::running_under_wine;
using kova::testing::this_process_is_elevated;

// The files are opened by their wide paths: a narrow one is read in the ANSI code page,
// which cannot name a profile folder such as "José" or a Chinese user name in UTF-8.

// The text of a file another process writes, once it has some (within the bound).
std::string wait_for_text(const std::filesystem::path& path) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) return text.str();
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

class DesktopShellContract : public ::testing::Test {};

TEST_F(DesktopShellContract, AnIconMessageReachesOnlyAWindowOfThisProcess) {
  win32::Win32WindowIcons icons;
  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KovaPlatformCheckIconWindow";
  RegisterClassW(&window_class);
  HWND own = CreateWindowExW(0, window_class.lpszClassName, L"kova-platform-check", WS_OVERLAPPED, 0, 0, 100, 100,
                             nullptr, nullptr, window_class.hInstance, nullptr);
  if (!own && running_under_wine()) {
    RecordProperty("unproven", "windows");
    GTEST_SKIP() << "Wine without a display makes no windows";
  }
  ASSERT_NE(own, nullptr);
  icons.send_set_icon(WindowHandle{reinterpret_cast<std::uintptr_t>(own)}, IconSlot::Big,
                      IconHandle{reinterpret_cast<std::uintptr_t>(icon)});
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(own, WM_GETICON, ICON_BIG, 0)), icon);
  EXPECT_NE(icons.dpi_for_window(WindowHandle{reinterpret_cast<std::uintptr_t>(own)}), 0u);
  DestroyWindow(own);

  // The desktop shell's window belongs to another process.
  HWND foreign = GetShellWindow();
  DWORD process = 0;
  if (!foreign || !GetWindowThreadProcessId(foreign, &process) || process == GetCurrentProcessId()) {
    RecordProperty("unproven", "foreign_window");
    GTEST_SKIP() << "no window of another process";
  }
  const auto before = SendMessageW(foreign, WM_GETICON, ICON_BIG, 0);
  EXPECT_EQ(icons.send_set_icon(WindowHandle{reinterpret_cast<std::uintptr_t>(foreign)}, IconSlot::Big,
                                IconHandle{reinterpret_cast<std::uintptr_t>(icon)}),
            IconHandle{0});
  EXPECT_EQ(SendMessageW(foreign, WM_GETICON, ICON_BIG, 0), before) << "another program's window took our icon";
  EXPECT_EQ(icons.dpi_for_window(WindowHandle{reinterpret_cast<std::uintptr_t>(foreign)}), 0u);
}

TEST_F(DesktopShellContract, WhatTheProgramOpensForTheUserIsStartedByTheDesktopShellUnelevated) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::string out = win32::narrow(temp) + "kova-platform-check-launch-" + std::to_string(GetCurrentProcessId()) +
                          ".txt";
  DeleteFileW(win32::wide(out).c_str());
  const auto route =
      win32::open_as_signed_in_user("cmd.exe", "/c echo started> \"" + out + "\" & whoami /groups >> \"" + out + "\"");
  const std::string groups = route == win32::UserLaunch::Failed ? std::string() : wait_for_text(win32::wide(out));
  DeleteFileW(win32::wide(out).c_str());
  // No shell window at all (a fresh Wine prefix, a session without explorer): there is
  // no desktop shell to take the start. Where one runs, it must take it.
  if (route != win32::UserLaunch::DesktopShell && GetShellWindow() == nullptr) {
    RecordProperty("unproven", "desktop_shell");
    return;
  }
  ASSERT_EQ(route, win32::UserLaunch::DesktopShell) << "the desktop shell did not take the start";
  ASSERT_FALSE(groups.empty()) << "the program the shell was to start never ran";
  if (running_under_wine()) {
    RecordProperty("unproven", "integrity_levels");
    return;
  }
  if (!this_process_is_elevated()) {
    RecordProperty("unproven", "elevated_check");
    return;
  }
  // Medium integrity (S-1-16-8192), not the check's own high integrity (S-1-16-12288).
  EXPECT_NE(groups.find("S-1-16-8192"), std::string::npos) << groups;
  EXPECT_EQ(groups.find("S-1-16-12288"), std::string::npos) << groups;
}

// A copy of `loader` in the temporary folder with one byte of its code flipped: its
// signature stays, its digest no longer matches.
std::wstring tampered_copy_of(const std::wstring& loader) {
  std::ifstream in(std::filesystem::path(loader), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return {};
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, bytes.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  if (dos.e_lfanew <= 0 || static_cast<std::size_t>(dos.e_lfanew) + sizeof nt > bytes.size()) return {};
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  const std::size_t first_section =
      dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  IMAGE_SECTION_HEADER code{};
  if (nt.FileHeader.NumberOfSections == 0 || first_section + sizeof code > bytes.size()) return {};
  std::memcpy(&code, bytes.data() + first_section, sizeof code);
  const std::size_t flipped = code.PointerToRawData + 16;
  if (code.SizeOfRawData <= 16 || flipped >= bytes.size()) return {};
  bytes[flipped] = static_cast<char>(bytes[flipped] ^ 0xFF);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring copy =
      std::wstring(temp) + L"kova-platform-check-tampered-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  std::ofstream out(std::filesystem::path(copy), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? copy : std::wstring();
}

// A loader that fails its check is told as a failed signature check naming the file,
// never as a missing runtime, whatever the trust system's code: an unsigned file
// (a certificate code) and the signed loader with one byte changed (a digest code).
void expect_named_as_failed_check(std::uint32_t verdict, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_NE(verdict, 0u) << "the check passed";
  const shell::WebViewUnavailable told = win32::web_view_unavailable(verdict);
  EXPECT_EQ(told.kind, shell::WebViewUnavailableKind::LoaderSignature) << std::hex << verdict;
  EXPECT_NE(told.why.find(std::string(win32::kWebView2LoaderFile) + ") 的微软签名校验未通过"), std::string::npos)
      << told.why;
  EXPECT_EQ(told.why.find("未找到可用的 WebView2 运行时"), std::string::npos) << told.why;
  EXPECT_FALSE(shell::web_view_unavailable_advice(told.kind).install_offered);
}

TEST_F(DesktopShellContract, TheLoadersSignatureChainsToMicrosoftAndAFailedCheckIsNamedAsOne) {
  // This program carries no signature.
  expect_named_as_failed_check(
      win32::verify_file_signed_by(kova::testing::this_check_path(), win32::kWebView2LoaderSigner), "unsigned");

  const std::wstring loader = kova::testing::beside_this_check() + win32::wide(win32::kWebView2LoaderFile);
  if (GetFileAttributesW(loader.c_str()) == INVALID_FILE_ATTRIBUTES) {
    RecordProperty("unproven", "webview2_loader");
    GTEST_SKIP() << "no WebView2Loader.dll beside the check";
  }
  const std::wstring tampered = tampered_copy_of(loader);
  ASSERT_FALSE(tampered.empty()) << "no changed copy of the loader could be written";
  const std::uint32_t tampered_verdict = win32::verify_file_signed_by(tampered, win32::kWebView2LoaderSigner);
  DeleteFileW(tampered.c_str());
  expect_named_as_failed_check(tampered_verdict, "one byte of the signed loader changed");

  const std::uint32_t verdict = win32::verify_file_signed_by(loader, win32::kWebView2LoaderSigner);
  if (verdict == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT) && running_under_wine()) {
    RecordProperty("unproven", "microsoft_roots");
    return;
  }
  EXPECT_EQ(verdict, 0u) << std::hex << verdict;
}

}  // namespace

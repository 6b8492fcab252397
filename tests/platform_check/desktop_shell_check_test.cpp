// The desktop's dealings with Windows beyond its web view, on the PC the check runs
// on: an icon message reaches only a window of this process; what the program opens
// for the user is started by the desktop shell, as the signed-in user, unelevated
// however the program runs; the WebView2 loader's signature chains to Microsoft's
// roots, and a file that fails the check is reported as failing it, not as a missing
// runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

// The text of a file another process writes, once it has some (within the bound).
std::string wait_for_text(const std::string& path) {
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
  ASSERT_EQ(route, win32::UserLaunch::DesktopShell) << "the desktop shell did not take the start";
  const std::string groups = wait_for_text(out);
  DeleteFileW(win32::wide(out).c_str());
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

TEST_F(DesktopShellContract, TheLoadersSignatureChainsToMicrosoftAndAFailedCheckIsNamedAsOne) {
  // This program carries no signature: the check fails, and says so as a check.
  const std::uint32_t unsigned_verdict =
      win32::verify_file_signed_by(kova::testing::this_check_path(), win32::kWebView2LoaderSigner);
  ASSERT_NE(unsigned_verdict, 0u);
  const std::string text = win32::runtime_missing_text(unsigned_verdict);
  EXPECT_NE(text.find("签名校验未通过"), std::string::npos) << text;
  EXPECT_EQ(text.find("未找到可用的 WebView2 运行时"), std::string::npos) << text;

  const std::wstring loader = kova::testing::beside_this_check() + win32::wide(win32::kWebView2LoaderFile);
  if (GetFileAttributesW(loader.c_str()) == INVALID_FILE_ATTRIBUTES) {
    RecordProperty("unproven", "webview2_loader");
    GTEST_SKIP() << "no WebView2Loader.dll beside the check";
  }
  const std::uint32_t verdict = win32::verify_file_signed_by(loader, win32::kWebView2LoaderSigner);
  if (verdict == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT) && running_under_wine()) {
    RecordProperty("unproven", "microsoft_roots");
    return;
  }
  EXPECT_EQ(verdict, 0u) << std::hex << verdict;
}

}  // namespace

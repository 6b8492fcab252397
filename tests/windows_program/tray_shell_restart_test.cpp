// The tray after the shell restarts: the elevated program's window lets the shell's
// "TaskbarCreated" broadcast and the icon's own events through Windows' message
// filter, and the broadcast adds every icon again, one the notification area refused
// at first (at logon, before it was ready) included. Wine has no message filter, so
// what it shows is the calls made and the icon added again in a stand-in notification
// area. An add that timed out and yet put the icon in is taken as in: the icon is set
// to the version its clicks are read in, and its menu opens.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/win32_tray.h"
#include "windows_program/desktop_windows.h"

namespace {

using kova::testing::MessageFilterRecorder;
using kova::testing::StandInNotificationArea;

// The resident icon with its open item, as the desktop builds it; `added_late` counts
// the adds the tray reports after its first try.
kova::platform::SysResult<std::shared_ptr<kova::platform::TrayIcon>> build_resident_icon(
    kova::platform::win32::Win32Tray& tray, int& added_late) {
  auto open = tray.create_item("tray-open", "打开 Kova", true, std::nullopt);
  if (!open) return std::unexpected(open.error());
  auto menu = tray.create_menu({*open});
  if (!menu) return std::unexpected(menu.error());
  kova::platform::TrayIconSpec spec;
  spec.id = "brumel-tray";
  spec.menu = std::move(*menu);
  spec.tooltip = "Kova · 常驻监测中";
  spec.on_added_late = [&added_late] { ++added_late; };
  return tray.build_icon(std::move(spec));
}

TEST(TrayAfterShellRestart, TheBroadcastGetsThroughAndTheIconIsAddedAgain) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  StandInNotificationArea area;
  ASSERT_TRUE(area.ready());
  MessageFilterRecorder filters;

  kova::platform::win32::Win32Tray tray;
  auto open = tray.create_item("tray-open", "打开 Kova", true, std::nullopt);
  ASSERT_TRUE(open);
  auto menu = tray.create_menu({*open});
  ASSERT_TRUE(menu);
  kova::platform::TrayIconSpec spec;
  spec.id = "brumel-tray";
  spec.menu = std::move(*menu);
  spec.tooltip = "Kova · 常驻监测中";
  auto icon = tray.build_icon(std::move(spec));
  ASSERT_TRUE(icon) << icon.error().message;
  const auto first = area.wait_for_additions(1);
  ASSERT_EQ(first.size(), 1u);
  const HWND tray_window = first[0].window;

  // Explorer's broadcast when it comes back, knowing no icon; the tray's window hears it
  // on its own thread.
  area.restart();
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  const auto again = area.wait_for_additions(2);
  ASSERT_EQ(again.size(), 2u) << "the icon was not added again";
  EXPECT_EQ(again[1].window, tray_window);
  EXPECT_EQ(again[1].id, first[0].id);

  // Windows drops both messages from the unelevated shell unless the window allows them.
  ASSERT_TRUE(filters.installed()) << "the program never changes a window's message filter";
  const auto calls = filters.calls();
  auto allowed = [&](UINT message) {
    return std::ranges::any_of(calls, [&](const MessageFilterRecorder::Call& call) {
      return call.window == tray_window && call.message == message && call.action == MSGFLT_ALLOW;
    });
  };
  EXPECT_TRUE(allowed(taskbar_created)) << "TaskbarCreated is not let through";
  // The icon's events come as the callback message the tray registered with the shell.
  EXPECT_TRUE(allowed(first[0].callback_message))
      << "the icon's callback message is not let through";
  tray.remove_icons();
}

TEST(TrayAfterShellRestart, AnIconTheNotificationAreaRefusedAtFirstGoesInAtTheBroadcast) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  StandInNotificationArea area;
  ASSERT_TRUE(area.ready());
  area.refuse_adds(1);

  kova::platform::win32::Win32Tray tray;
  int added_late = 0;
  auto icon = build_resident_icon(tray, added_late);
  if (icon) {
    EXPECT_FALSE((*icon)->added()) << "the refused add counts as done";
    EXPECT_TRUE((*icon)->set_tooltip("Kova · 运行中: A")) << "a change of the kept icon is refused";
  }

  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_EQ(area.wait_for_additions(1).size(), 1u) << "icons added after TaskbarCreated";
  ASSERT_TRUE(icon) << "the refused icon was dropped: " << icon.error().message;
  EXPECT_TRUE((*icon)->added());
  // No delivery is set: the tray's thread told it before the broadcast was answered.
  EXPECT_EQ(added_late, 1);
  tray.remove_icons();
}

// The tray's popup menu window, once it is shown (at most 10 s).
HWND shown_menu() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    HWND menu = nullptr;
    while ((menu = FindWindowExW(nullptr, menu, L"#32768", nullptr))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(menu, &owner);
      if (owner == GetCurrentProcessId() && IsWindowVisible(menu)) return menu;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return nullptr;
}

TEST(TrayAfterShellRestart, AnAddThatTimedOutWithTheIconInStillGivesTheIconItsMenu) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  StandInNotificationArea area;
  ASSERT_TRUE(area.ready());
  area.time_out_adds(1);

  kova::platform::win32::Win32Tray tray;
  int added_late = 0;
  auto icon = build_resident_icon(tray, added_late);
  ASSERT_TRUE(icon) << icon.error().message;
  const auto added = area.wait_for_additions(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE((*icon)->added()) << "the icon the notification area holds counts as refused";
  EXPECT_TRUE((*icon)->set_tooltip("Kova · 运行中: A"));
  EXPECT_EQ(added_late, 0);

  ASSERT_TRUE(area.right_click(added[0]));
  const HWND shown = shown_menu();
  EXPECT_NE(shown, nullptr) << "a right click on the icon opens no menu";
  // The menu's owner ends it, as a click elsewhere would.
  DWORD_PTR ignored = 0;
  if (shown) SendMessageTimeoutW(added[0].window, WM_CANCELMODE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  tray.remove_icons();
}

}  // namespace

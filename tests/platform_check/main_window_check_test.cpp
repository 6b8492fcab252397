// The main window's first size on the PC the check runs on. Made hidden at its logical
// size on each monitor, the window takes the size that monitor's DPI gives it, not the
// system's DPI (the primary monitor's at sign-in), no larger than that monitor's work
// area, and a centred one sits in the middle of that work area. Tried with a logical
// size that fits there and with the main window's own (1440×900, which a 1080p laptop
// screen at 125 % or 150 % cannot hold), whose minimum is no larger than the work area
// either. Where every monitor has the system's DPI, a size scaled by the system's DPI
// looks the same: the case then says that is not provable here. Maximised, the window
// covers the work area of the monitor it is on; moved to another DPI, it keeps inside
// the new monitor's work area.
#include <windows.h>

#include <shellscalingapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "config/app_context.h"
#include "platform/win32/shell/first_window_size.h"
#include "platform_check/check_host.h"

namespace {

using namespace kova::platform;
using kova::testing::running_under_wine;

std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM found) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(found)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// A window class of this check, registered with `procedure`; its name.
const wchar_t* registered_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);
  return name;
}

// The monitor's bounds and work area (all zero where it cannot be read).
MONITORINFO info_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) info = MONITORINFO{};
  return info;
}

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }

// The main window's configuration, as the host gives it to its window.
shell::WindowConfig main_window_config() {
  const kova::config::MainWindowSettings settings;
  shell::WindowConfig config;
  config.width = settings.width;
  config.height = settings.height;
  config.min_width = settings.min_width;
  config.min_height = settings.min_height;
  return config;
}

TEST(MainWindowContract, TheFirstSizeFollowsTheDpiOfTheMonitorTheWindowOpensOn) {
  const wchar_t* window_class = registered_class(L"KovaPlatformCheckFirstSize", DefWindowProcW);
  const std::vector<HMONITOR> monitors = all_monitors();
  ASSERT_FALSE(monitors.empty());
  const UINT system_dpi = GetDpiForSystem();
  bool a_monitor_apart = false;
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    HMONITOR monitor = monitors[index];
    const MONITORINFO info = info_of(monitor);
    ASSERT_NE(info.cbSize, 0u);
    UINT dpi = 0, dpi_y = 0;
    ASSERT_EQ(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpi_y), S_OK);
    a_monitor_apart = a_monitor_apart || dpi != system_dpi;
    const RECT& area = info.rcWork;
    // A third of the work area, in logical pixels: it fits at this DPI.
    shell::WindowConfig fitting;
    fitting.width = static_cast<unsigned>(std::max(160, MulDiv(width_of(area), 96, static_cast<int>(dpi)) / 3));
    fitting.height = static_cast<unsigned>(std::max(120, MulDiv(height_of(area), 96, static_cast<int>(dpi)) / 3));
    ASSERT_LT(MulDiv(static_cast<int>(fitting.width), static_cast<int>(dpi), 96), width_of(area));
    const shell::WindowConfig main_window = main_window_config();
    for (const auto& [what, logical] : {std::pair{"a size that fits", fitting}, std::pair{"the main window's", main_window}})
      for (bool centered : {false, true}) {
        SCOPED_TRACE(testing::Message() << "monitor " << index << " at " << dpi << " dpi (the system's: " << system_dpi
                                        << "), " << what << (centered ? ", centred" : ""));
        shell::WindowConfig config = logical;
        config.centered = centered;
        const int wanted_width = std::min(MulDiv(static_cast<int>(config.width), static_cast<int>(dpi), 96), width_of(area));
        const int wanted_height =
            std::min(MulDiv(static_cast<int>(config.height), static_cast<int>(dpi), 96), height_of(area));
        // Made as the host makes it: hidden, at its logical size, here on this monitor.
        const int left = area.left + 8, top = area.top + 8;
        HWND window = CreateWindowExW(0, window_class, L"kova-platform-check", WS_OVERLAPPEDWINDOW, left,
                                      top, static_cast<int>(config.width), static_cast<int>(config.height), nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window && running_under_wine()) {
          RecordProperty("unproven", "windows");
          GTEST_SKIP() << "Wine without a display makes no windows";
        }
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), monitor);
        win32::size_for_its_monitor(window, config);
        RECT bounds{};
        ASSERT_TRUE(GetWindowRect(window, &bounds));
        MINMAXINFO limits{};
        win32::limit_to_its_monitor(window, config, limits);
        DestroyWindow(window);
        EXPECT_EQ(width_of(bounds), wanted_width);
        EXPECT_EQ(height_of(bounds), wanted_height);
        EXPECT_GE(bounds.left, area.left);
        EXPECT_GE(bounds.top, area.top);
        EXPECT_LE(bounds.right, area.right);
        EXPECT_LE(bounds.bottom, area.bottom);
        if (centered) {
          EXPECT_EQ(bounds.left, area.left + (width_of(area) - wanted_width) / 2);
          EXPECT_EQ(bounds.top, area.top + (height_of(area) - wanted_height) / 2);
        } else if (wanted_width + 8 <= width_of(area) && wanted_height + 8 <= height_of(area)) {
          EXPECT_EQ(bounds.left, left);
          EXPECT_EQ(bounds.top, top);
        }
        // It can be shrunk to fit; the maximised bounds are Windows' own.
        EXPECT_LE(limits.ptMinTrackSize.x, width_of(area));
        EXPECT_LE(limits.ptMinTrackSize.y, height_of(area));
        if (config.min_width) {
          EXPECT_EQ(limits.ptMinTrackSize.x,
                    std::min(MulDiv(static_cast<int>(config.min_width), static_cast<int>(dpi), 96), width_of(area)));
          EXPECT_EQ(limits.ptMinTrackSize.y,
                    std::min(MulDiv(static_cast<int>(config.min_height), static_cast<int>(dpi), 96), height_of(area)));
        }
        EXPECT_EQ(limits.ptMaxSize.x, 0);
        EXPECT_EQ(limits.ptMaxPosition.x, 0);
      }
  }
  if (!a_monitor_apart) RecordProperty("unproven", "monitor_dpi_apart_from_system");
}

// A window procedure answering WM_GETMINMAXINFO as the host's does.
LRESULT CALLBACK limited_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_GETMINMAXINFO) {
    win32::limit_to_its_monitor(window, main_window_config(), *reinterpret_cast<MINMAXINFO*>(l));
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// Maximised on each monitor (a secondary one larger than the primary among them), in
// the host's two styles, the window covers that monitor's work area, its frame hanging
// just outside: nothing reaches past the monitor, whatever the primary one measures.
TEST(MainWindowContract, AMaximisedWindowCoversTheWorkAreaOfTheMonitorItIsOn) {
  const wchar_t* window_class = registered_class(L"KovaPlatformCheckMaximised", limited_window);
  const std::vector<HMONITOR> monitors = all_monitors();
  ASSERT_FALSE(monitors.empty());
  bool a_larger_secondary = false;
  const DWORD frameless = WS_POPUP | WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    const MONITORINFO info = info_of(monitors[index]);
    ASSERT_NE(info.cbSize, 0u);
    a_larger_secondary = a_larger_secondary || (!(info.dwFlags & MONITORINFOF_PRIMARY) &&
                                                width_of(info.rcMonitor) > GetSystemMetrics(SM_CXSCREEN));
    const RECT& area = info.rcWork;
    for (const auto& [what, style] : {std::pair{"framed", DWORD{WS_OVERLAPPEDWINDOW}}, std::pair{"frameless", frameless}}) {
      SCOPED_TRACE(testing::Message() << "monitor " << index << ", " << what);
      HWND window = CreateWindowExW(0, window_class, L"kova-platform-check", style, area.left + 8,
                                    area.top + 8, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (!window && running_under_wine()) {
        RecordProperty("unproven", "windows");
        GTEST_SKIP() << "Wine without a display makes no windows";
      }
      ASSERT_NE(window, nullptr);
      ShowWindow(window, SW_SHOWMAXIMIZED);
      RECT bounds{};
      ASSERT_TRUE(GetWindowRect(window, &bounds));
      const UINT dpi = GetDpiForWindow(window);
      DestroyWindow(window);
      const int frame = (width_of(bounds) - width_of(area)) / 2;
      EXPECT_GE(frame, 0);
      EXPECT_LE(frame, MulDiv(32, static_cast<int>(dpi ? dpi : 96), 96));
      EXPECT_EQ(bounds.left, area.left - frame);
      EXPECT_EQ(bounds.top, area.top - frame);
      EXPECT_EQ(bounds.right, area.right + frame);
      EXPECT_EQ(bounds.bottom, area.bottom + frame);
    }
  }
  if (!a_larger_secondary) RecordProperty("unproven", "secondary_monitor_larger_than_primary");
}

// Windows' suggestion on a change of DPI, here as large as it is for a window scaled up
// past the monitor, is cut to the work area of the monitor it lies on, whichever
// monitor the window was on before (the minimum then checked is the new monitor's).
TEST(MainWindowContract, AChangeOfDpiKeepsTheWindowInsideTheWorkAreaOfItsNewMonitor) {
  const wchar_t* window_class = registered_class(L"KovaPlatformCheckNewDpi", limited_window);
  const std::vector<HMONITOR> monitors = all_monitors();
  ASSERT_FALSE(monitors.empty());
  const MONITORINFO first = info_of(monitors.front());
  ASSERT_NE(first.cbSize, 0u);
  const shell::WindowConfig config = main_window_config();
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    SCOPED_TRACE(testing::Message() << "to monitor " << index);
    const MONITORINFO info = info_of(monitors[index]);
    ASSERT_NE(info.cbSize, 0u);
    UINT dpi = 0, dpi_y = 0;
    ASSERT_EQ(GetDpiForMonitor(monitors[index], MDT_EFFECTIVE_DPI, &dpi, &dpi_y), S_OK);
    const RECT& area = info.rcWork;
    // Made on the first monitor; the suggestion lies on this one, past its far corner.
    HWND window = CreateWindowExW(0, window_class, L"kova-platform-check", WS_OVERLAPPEDWINDOW,
                                  first.rcWork.left + 8, first.rcWork.top + 8, 400, 300, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window && running_under_wine()) {
      RecordProperty("unproven", "windows");
      GTEST_SKIP() << "Wine without a display makes no windows";
    }
    ASSERT_NE(window, nullptr);
    const RECT suggested{area.left + 16, area.top + 16, area.left + 16 + width_of(area) * 3 / 2,
                         area.top + 16 + height_of(area) * 3 / 2};
    win32::fit_to_new_dpi(window, config, dpi, suggested);
    RECT bounds{};
    ASSERT_TRUE(GetWindowRect(window, &bounds));
    DestroyWindow(window);
    EXPECT_EQ(bounds.left, area.left);
    EXPECT_EQ(bounds.top, area.top);
    EXPECT_EQ(bounds.right, area.right);
    EXPECT_EQ(bounds.bottom, area.bottom);
  }
}

}  // namespace

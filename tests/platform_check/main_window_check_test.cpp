// The main window's first size on the PC the check runs on. Made hidden at its logical
// size on each monitor, the window takes the size that monitor's DPI gives it, not the
// system's DPI (the primary monitor's at sign-in), no larger than that monitor's work
// area, and a centred one sits in the middle of that work area. Tried with a logical
// size that fits there and with the main window's own (1440×900, which a 1080p laptop
// screen at 125 % or 150 % cannot hold), whose minimum is no larger than the work area
// either. Where every monitor has the system's DPI, a size scaled by the system's DPI
// looks the same: the case then says that is not provable here.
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

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }

TEST(MainWindowContract, TheFirstSizeFollowsTheDpiOfTheMonitorTheWindowOpensOn) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KovaPlatformCheckFirstSize";
  RegisterClassW(&window_class);
  const std::vector<HMONITOR> monitors = all_monitors();
  ASSERT_FALSE(monitors.empty());
  const UINT system_dpi = GetDpiForSystem();
  bool a_monitor_apart = false;
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    HMONITOR monitor = monitors[index];
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    UINT dpi = 0, dpi_y = 0;
    ASSERT_EQ(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpi_y), S_OK);
    a_monitor_apart = a_monitor_apart || dpi != system_dpi;
    const RECT& area = info.rcWork;
    // A third of the work area, in logical pixels: it fits at this DPI.
    shell::WindowConfig fitting;
    fitting.width = static_cast<unsigned>(std::max(160, MulDiv(width_of(area), 96, static_cast<int>(dpi)) / 3));
    fitting.height = static_cast<unsigned>(std::max(120, MulDiv(height_of(area), 96, static_cast<int>(dpi)) / 3));
    ASSERT_LT(MulDiv(static_cast<int>(fitting.width), static_cast<int>(dpi), 96), width_of(area));
    const kova::config::MainWindowSettings settings;
    shell::WindowConfig main_window;
    main_window.width = settings.width;
    main_window.height = settings.height;
    main_window.min_width = settings.min_width;
    main_window.min_height = settings.min_height;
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
        HWND window = CreateWindowExW(0, window_class.lpszClassName, L"kova-platform-check", WS_OVERLAPPEDWINDOW, left,
                                      top, static_cast<int>(config.width), static_cast<int>(config.height), nullptr,
                                      nullptr, window_class.hInstance, nullptr);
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
        // It can be shrunk to fit, and maximised it covers the work area, not the monitor.
        EXPECT_LE(limits.ptMinTrackSize.x, width_of(area));
        EXPECT_LE(limits.ptMinTrackSize.y, height_of(area));
        if (config.min_width) {
          EXPECT_EQ(limits.ptMinTrackSize.x,
                    std::min(MulDiv(static_cast<int>(config.min_width), static_cast<int>(dpi), 96), width_of(area)));
          EXPECT_EQ(limits.ptMinTrackSize.y,
                    std::min(MulDiv(static_cast<int>(config.min_height), static_cast<int>(dpi), 96), height_of(area)));
        }
        const int frame_x = (limits.ptMaxSize.x - width_of(area)) / 2;
        const int frame_y = (limits.ptMaxSize.y - height_of(area)) / 2;
        EXPECT_EQ(limits.ptMaxPosition.x, area.left - info.rcMonitor.left - frame_x);
        EXPECT_EQ(limits.ptMaxPosition.y, area.top - info.rcMonitor.top - frame_y);
        EXPECT_GE(frame_x, 0);
        EXPECT_LE(frame_x, MulDiv(32, static_cast<int>(dpi), 96));
      }
  }
  if (!a_monitor_apart) RecordProperty("unproven", "monitor_dpi_apart_from_system");
}

}  // namespace

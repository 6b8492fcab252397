#include "platform/win32/shell/first_window_size.h"

#include <algorithm>

namespace kova::platform::win32 {

void size_for_its_monitor(HWND window, const shell::WindowConfig& config) {
  const UINT reported = GetDpiForWindow(window);
  const int dpi = static_cast<int>(reported ? reported : 96);
  const int width = MulDiv(static_cast<int>(config.width), dpi, 96);
  const int height = MulDiv(static_cast<int>(config.height), dpi, 96);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int x = 0, y = 0;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (config.centered && GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    const RECT& area = monitor.rcWork;
    x = area.left + std::max(0L, (area.right - area.left - width) / 2);
    y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  } else {
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(window, nullptr, x, y, width, height, flags);
}

}  // namespace kova::platform::win32

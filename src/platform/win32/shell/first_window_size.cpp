#include "platform/win32/shell/first_window_size.h"

#include <optional>

#include "platform/shell/window_fit.h"

namespace kova::platform::win32 {
namespace {

shell::PixelRect pixels(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

std::optional<MONITORINFO> monitor_of(HWND window, DWORD fallback) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, fallback), &monitor)) return std::nullopt;
  return monitor;
}

unsigned dpi_of(HWND window) {
  const UINT reported = GetDpiForWindow(window);
  return reported ? reported : 96;
}

}  // namespace

void size_for_its_monitor(HWND window, const shell::WindowConfig& config) {
  const unsigned dpi = dpi_of(window);
  RECT made{};
  GetWindowRect(window, &made);
  const auto monitor = monitor_of(window, MONITOR_DEFAULTTOPRIMARY);
  if (!monitor) {
    // No monitor to fit: the scaled size where it was made.
    SetWindowPos(window, nullptr, 0, 0, MulDiv(static_cast<int>(config.width), static_cast<int>(dpi), 96),
                 MulDiv(static_cast<int>(config.height), static_cast<int>(dpi), 96),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    return;
  }
  const shell::PixelRect first = shell::first_window_bounds(config, pixels(monitor->rcWork), dpi, pixels(made));
  SetWindowPos(window, nullptr, first.left, first.top, first.width(), first.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void limit_to_its_monitor(HWND window, const shell::WindowConfig& config, MINMAXINFO& limits) {
  const auto monitor = monitor_of(window, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return;
  const shell::PixelSize minimum = shell::minimum_window_size(config, pixels(monitor->rcWork), dpi_of(window));
  if (minimum.width) limits.ptMinTrackSize.x = minimum.width;
  if (minimum.height) limits.ptMinTrackSize.y = minimum.height;
}

void fit_to_new_dpi(HWND window, const shell::WindowConfig& config, unsigned dpi, const RECT& suggested) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  shell::PixelRect bounds = pixels(suggested);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // A maximised or minimised window keeps the bounds Windows gives it.
  if (!IsZoomed(window) && !IsIconic(window) &&
      GetMonitorInfoW(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &monitor)) {
    bounds = shell::rescaled_window_bounds(config, pixels(monitor.rcWork), dpi ? dpi : 96, bounds);
    // These bounds already hold the minimum for the new monitor. Checked again while
    // the window still lies mostly on the old one, the minimum would be that monitor's.
    flags |= SWP_NOSENDCHANGING;
  }
  SetWindowPos(window, nullptr, bounds.left, bounds.top, bounds.width(), bounds.height(), flags);
}

}  // namespace kova::platform::win32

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
  const unsigned dpi = dpi_of(window);
  const shell::PixelRect work = pixels(monitor->rcWork);
  const shell::PixelSize minimum = shell::minimum_window_size(config, work, dpi);
  if (minimum.width) limits.ptMinTrackSize.x = minimum.width;
  if (minimum.height) limits.ptMinTrackSize.y = minimum.height;
  // The frame a maximised window has outside what it shows: Windows' own for a framed
  // window; a frameless one takes the same off its client area when maximised.
  const int frame = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  const shell::PixelRect maximized = shell::maximized_window_bounds(pixels(monitor->rcMonitor), work, frame);
  limits.ptMaxPosition = {maximized.left, maximized.top};
  limits.ptMaxSize = {maximized.width(), maximized.height()};
}

}  // namespace kova::platform::win32

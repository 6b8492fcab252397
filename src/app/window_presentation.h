#pragma once
// How the main window is presented, as the memory target, the reclaim and the
// telemetry read it: its native handle and one of four presentation states.
#include <cstdint>

#include "core/result.h"
#include "json/enumeration.h"
#include "platform/shell.h"

namespace kova::app {

enum class WindowPresentation : std::uint8_t {
  ShownForeground = 0,
  ShownBackground = 1,
  Minimized = 2,
  Hidden = 3
};

inline constexpr const char* kMainWindowUnavailable = "主窗口已不可用，无法确认采样状态";

inline bool presentation_shown(WindowPresentation p) {
  return p == WindowPresentation::ShownForeground || p == WindowPresentation::ShownBackground;
}

// The native handle of the window "main", or the shell's error text.
Result<platform::WindowHandle> main_window_hwnd(platform::shell::AppHandle& app);

// The presentation of the main window named by `hwnd`; fails with
// kMainWindowUnavailable once that window is gone.
Result<WindowPresentation> window_presentation_state(platform::shell::AppHandle& app,
                                                     platform::WindowHandle hwnd);

}  // namespace kova::app

// Written as the lower-case names the resource measurements carry.
template <>
struct kova::json::Enum<kova::app::WindowPresentation> {
  static constexpr std::pair<std::string_view, kova::app::WindowPresentation> variants[] = {
      {"foreground", kova::app::WindowPresentation::ShownForeground},
      {"background", kova::app::WindowPresentation::ShownBackground},
      {"minimized", kova::app::WindowPresentation::Minimized},
      {"tray", kova::app::WindowPresentation::Hidden}};
};

#include "app/window_presentation.h"

#include "app/main_window.h"

namespace kova::app {

Result<platform::WindowHandle> main_window_hwnd(platform::shell::AppHandle& app) {
  auto window = app.get_window(kMainWindow);
  if (!window) return fail(kMainWindowUnavailable);
  auto handle = window->native_handle();
  if (!handle) return fail(platform::os_error_text(handle.error()));
  return *handle;
}

Result<WindowPresentation> window_presentation_state(platform::shell::AppHandle& app,
                                                     platform::WindowHandle hwnd) {
  auto window = app.get_window(kMainWindow);
  if (!window) return fail(kMainWindowUnavailable);
  auto handle = window->native_handle();
  // A window "main" with another handle is a new window, not the one asked about.
  if (!handle || *handle != hwnd) return fail(kMainWindowUnavailable);
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  auto focused = window->is_focused();
  if (!visible || !minimized || !focused) return fail(kMainWindowUnavailable);
  if (!*visible) return WindowPresentation::Hidden;
  if (*minimized) return WindowPresentation::Minimized;
  return *focused ? WindowPresentation::ShownForeground : WindowPresentation::ShownBackground;
}

}  // namespace kova::app

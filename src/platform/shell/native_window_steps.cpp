/*
 * Works out which parts of a window's state a change touched, and later which native steps bring
 * just those parts to the wanted state, given the window as it is then.
 */
#include "platform/shell/native_window_steps.h"

namespace kova::platform::shell {

WindowRequest requested_between(const WindowState& before, const WindowState& after) {
  return {.visibility = before.visible != after.visible,
          .minimized = before.minimized != after.minimized,
          .maximized = before.maximized != after.maximized,
          .raise = after.focused && !before.focused};
}

std::vector<NativeStep> native_steps(const WindowRequest& request, const WindowState& wanted,
                                     const NativeWindowNow& now) {
  std::vector<NativeStep> steps;
  bool minimized = now.minimized;
  if (request.visibility && wanted.visible != now.visible) {
    if (!wanted.visible) return {NativeStep::Hide};
    steps.push_back(wanted.minimized ? NativeStep::ShowMinimized : NativeStep::Show);
    // Showing does not restore a window that was already minimized, so the flag stays set and a
    // requested restore still adds its step below.
    minimized = minimized || wanted.minimized;
  }
  if (!wanted.visible || (!now.visible && steps.empty())) return steps;
  if (request.minimized && wanted.minimized != minimized) {
    steps.push_back(wanted.minimized ? NativeStep::Minimize : NativeStep::Restore);
    minimized = wanted.minimized;
  }
  // A window left minimized is neither maximized nor raised: shown with minimized and maximized
  // wanted, it gets ShowMinimized alone.
  if (minimized) return steps;
  if (request.maximized && wanted.maximized != now.maximized)
    steps.push_back(wanted.maximized ? NativeStep::Maximize : NativeStep::Restore);
  if (request.raise && wanted.focused && !now.foreground) steps.push_back(NativeStep::Raise);
  return steps;
}

}  // namespace kova::platform::shell

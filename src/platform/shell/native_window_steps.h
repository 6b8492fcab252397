#pragma once
// What a window-state job does to a native window. The shell's state of a window
// changes on the main thread; the native window is changed later, on its own thread,
// by a job. The job acts on the shell's state as it is when the job runs, and only on
// the parts of it the change that posted the job touched: a minimise or restore the
// user made meanwhile is not undone by an older request.
#include <vector>

#include "platform/shell/shell_core.h"

namespace kova::platform::shell {

// The parts of the window the shell changed between two of its states.
struct WindowRequest {
  bool visibility = false;
  bool minimized = false;
  bool maximized = false;
  // Focus was asked for (it was off before).
  bool raise = false;
  bool empty() const { return !visibility && !minimized && !maximized && !raise; }
};

WindowRequest requested_between(const WindowState& before, const WindowState& after);

// The native window as the job finds it.
struct NativeWindowNow {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool foreground = false;
};

enum class NativeStep { Hide, Show, ShowMinimized, Minimize, Restore, Maximize, Raise };

// The steps, in order, that bring the parts `request` touched to `wanted` (the shell's
// state when the job runs); none for a part that already is as wanted.
std::vector<NativeStep> native_steps(const WindowRequest& request, const WindowState& wanted,
                                     const NativeWindowNow& now);

}  // namespace kova::platform::shell

#pragma once
// The first size of a main window made hidden at its logical size: scaled by the DPI of
// the monitor it opened on, not by the system's (the primary monitor's at sign-in,
// which differs on another monitor or after the scale was changed), no larger than
// that monitor's work area, and centred in it when the configuration asks. Its limits
// while it lives (WM_GETMINMAXINFO) come from the monitor it is on.
#include <windows.h>

#include "platform/shell.h"

namespace kova::platform::win32 {

void size_for_its_monitor(HWND window, const shell::WindowConfig& config);

// The minimum track size and the maximised bounds for the monitor the window is on.
void limit_to_its_monitor(HWND window, const shell::WindowConfig& config, MINMAXINFO& limits);

}  // namespace kova::platform::win32

#pragma once
// The first size of a main window made hidden at its logical size: scaled by the DPI of
// the monitor it opened on, not by the system's (the primary monitor's at sign-in,
// which differs on another monitor or after the scale was changed), and centred on that
// monitor's work area when the configuration asks.
#include <windows.h>

#include "platform/shell.h"

namespace kova::platform::win32 {

void size_for_its_monitor(HWND window, const shell::WindowConfig& config);

}  // namespace kova::platform::win32

#pragma once
// The first size of a main window made hidden at its logical size: scaled by the DPI of
// the monitor it opened on, not by the system's (the primary monitor's at sign-in,
// which differs on another monitor or after the scale was changed), no larger than
// that monitor's work area, and centred in it when the configuration asks. Its minimum
// while it lives (WM_GETMINMAXINFO) comes from the monitor it is on, and a change of
// DPI (WM_DPICHANGED) holds it to the work area of the monitor it moved to.
#include <windows.h>

#include "platform/shell.h"

namespace kova::platform::win32 {

void size_for_its_monitor(HWND window, const shell::WindowConfig& config);

// The minimum track size for the monitor the window is on. The maximised size and
// position are left as Windows gives them: it reads them in the primary monitor's
// terms and fits them to the work area of the monitor the window maximises on, which
// a size given for that monitor itself would overshoot where it is the larger one.
void limit_to_its_monitor(HWND window, const shell::WindowConfig& config, MINMAXINFO& limits);

// Answers WM_DPICHANGED: Windows' suggested bounds for the new DPI, held to the work
// area of the monitor they lie on and to the minimum at that DPI.
void fit_to_new_dpi(HWND window, const shell::WindowConfig& config, unsigned dpi, const RECT& suggested);

}  // namespace kova::platform::win32

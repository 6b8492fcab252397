#pragma once
// Where a main window opens and how small and how large it may be, from the work area
// of the monitor it opened on (the monitor less the taskbar and docked bars) and that
// monitor's DPI. The configuration's logical sizes, scaled by the DPI, stand wherever
// they fit; on a smaller work area (a 1080p laptop screen at 125 % or 150 %) the first
// size is the work area's and the minimum never exceeds it, so the whole window, its
// page-drawn buttons at the right edge included, is on the screen and can be shrunk.
// A window moved to a monitor of another DPI is held to that monitor's work area by the
// same rule. (Maximised, a window with a caption covers its monitor's work area by
// Windows' own rule, which needs nothing from here.)
#include "platform/shell.h"

namespace kova::platform::shell {

// Screen pixels; right and bottom are just outside.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The configuration's minimum at `dpi`, no larger than the work area; 0 where it has none.
PixelSize minimum_window_size(const WindowConfig& config, const PixelRect& work_area, unsigned dpi);

// The first bounds: the configuration's size at `dpi`, no larger than the work area and
// no smaller than the minimum; centred in the work area when the configuration asks,
// else where it was made (`made_at`'s top-left), moved in only as far as it must be to
// lie inside the work area.
PixelRect first_window_bounds(const WindowConfig& config, const PixelRect& work_area, unsigned dpi,
                              const PixelRect& made_at);

// The bounds after the window's DPI changed (moved onto a monitor of another scale, or
// that monitor's scale changed): Windows' `suggested` bounds for the new DPI, no larger
// than the work area of the monitor they lie on and no smaller than the minimum at the
// new DPI, moved in only as far as they must be to lie inside that work area.
PixelRect rescaled_window_bounds(const WindowConfig& config, const PixelRect& work_area, unsigned dpi,
                                 const PixelRect& suggested);

}  // namespace kova::platform::shell

#pragma once
// Where a main window opens and how small and how large it may be, from the work area
// of the monitor it opened on (the monitor less the taskbar and docked bars) and that
// monitor's DPI. The configuration's logical sizes, scaled by the DPI, stand wherever
// they fit; on a smaller work area (a 1080p laptop screen at 125 % or 150 %) the first
// size is the work area's and the minimum never exceeds it, so the whole window, its
// page-drawn buttons at the right edge included, is on the screen and can be shrunk.
// A maximised window covers the work area, not the monitor: the taskbar stays in sight.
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

// A maximised window's bounds relative to its monitor's top-left (the form the window
// manager asks for): the work area, grown on every side by `frame`, the frame that lies
// outside what the window shows.
PixelRect maximized_window_bounds(const PixelRect& monitor, const PixelRect& work_area, int frame);

}  // namespace kova::platform::shell

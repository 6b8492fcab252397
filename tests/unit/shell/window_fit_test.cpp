// The main window's first bounds, its minimum, and its bounds after a move to a monitor
// of another DPI, on the monitors a gaming PC has: a 1080p laptop screen at 150 %,
// 125 % and 100 %, a small 1366×768 one, and monitors beside the primary one with
// origins of their own.
#include "platform/shell/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kova::platform::shell {

void PrintTo(const PixelRect& r, std::ostream* out) {
  *out << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}
void PrintTo(const PixelSize& s, std::ostream* out) { *out << s.width << "×" << s.height; }

namespace {

WindowConfig main_window(bool centered = true) {
  WindowConfig config;
  config.width = 1440;
  config.height = 900;
  config.min_width = 1180;
  config.min_height = 760;
  config.centered = centered;
  return config;
}

struct Fit {
  const char* monitor;
  PixelRect work_area;
  unsigned dpi;
  bool centered;
  PixelRect made_at;
  PixelRect first;
  PixelSize minimum;
};

TEST(WindowFit, TheWindowOpensInsideTheWorkAreaOfItsMonitorAndCanBeShrunkThere) {
  const PixelRect laptop{0, 0, 1920, 1040};
  const std::vector<Fit> fits = {
      // 2160×1350 and a minimum of 1770×1140 at 150 %: no larger than the work area.
      {"1080p at 150 %", laptop, 144, true, {}, {0, 0, 1920, 1040}, {1770, 1040}},
      // 1800×1125 at 125 %: as wide as that, as high as the work area.
      {"1080p at 125 %", laptop, 120, true, {}, {60, 0, 1860, 1040}, {1475, 950}},
      {"1080p at 100 %", laptop, 96, true, {}, {240, 70, 1680, 970}, {1180, 760}},
      {"no DPI told", laptop, 0, true, {}, {240, 70, 1680, 970}, {1180, 760}},
      {"1366×768 at 100 %", {0, 0, 1366, 728}, 96, true, {}, {0, 0, 1366, 728}, {1180, 728}},
      // Right of the primary monitor and higher up; the taskbar is on the primary one.
      {"1440p beside it at 150 %", {1920, -200, 4480, 1240}, 144, true, {}, {2120, -155, 4280, 1195}, {1770, 1140}},
      {"768p left of it at 125 %", {-1366, 0, 0, 728}, 120, true, {}, {-1366, 0, 0, 728}, {1366, 728}},
      // Not centred: where it was made, moved in only as far as it must be.
      {"made inside", laptop, 96, false, {8, 8, 100, 100}, {8, 8, 1448, 908}, {1180, 760}},
      {"made near the far corner", laptop, 96, false, {1000, 500, 1100, 600}, {480, 140, 1920, 1040}, {1180, 760}},
      {"made left of a monitor beside it", {1920, -200, 4480, 1240}, 96, false, {1500, -300, 1600, -200},
       {1920, -200, 3360, 700}, {1180, 760}},
  };
  for (const Fit& fit : fits) {
    SCOPED_TRACE(fit.monitor);
    const WindowConfig config = main_window(fit.centered);
    EXPECT_EQ(first_window_bounds(config, fit.work_area, fit.dpi, fit.made_at), fit.first);
    EXPECT_EQ(minimum_window_size(config, fit.work_area, fit.dpi), fit.minimum);
  }
  // A window without a minimum has none, and keeps its smaller size.
  WindowConfig small;
  small.width = 400;
  small.height = 300;
  small.centered = true;
  EXPECT_EQ(minimum_window_size(small, laptop, 144), (PixelSize{0, 0}));
  EXPECT_EQ(first_window_bounds(small, laptop, 144, {}), (PixelRect{660, 295, 1260, 745}));
}

// Moved to a monitor of another DPI, the window takes Windows' suggestion for the new
// DPI only as far as the new monitor's work area holds it, and its minimum follows the
// new DPI within that work area. From a 1080p primary monitor at 100 % (a 1440×900
// window) onto monitors to its right and left, and back.
TEST(WindowFit, AWindowMovedToAMonitorOfAnotherDpiStaysInsideItsWorkArea) {
  struct Move {
    const char* monitor;
    PixelRect work_area;
    unsigned dpi;
    PixelRect suggested;
    PixelRect bounds;
    PixelSize minimum;
  };
  const PixelRect laptop{1920, 0, 3840, 1040};
  const std::vector<Move> moves = {
      // 2160×1350 suggested: the work area's size, inside it.
      {"1080p laptop at 150 %", laptop, 144, {1950, 50, 4110, 1400}, {1920, 0, 3840, 1040}, {1770, 1040}},
      {"1080p laptop at 125 %", laptop, 120, {2000, 20, 3800, 1145}, {2000, 0, 3800, 1040}, {1475, 950}},
      // It fits the larger monitor: only moved up to lie inside.
      {"1440p at 150 %", {1920, -200, 4480, 1192}, 144, {2000, -100, 4160, 1250}, {2000, -158, 4160, 1192},
       {1770, 1140}},
      {"back on the primary at 100 %", {0, 0, 1920, 1040}, 96, {100, 100, 1540, 1000}, {100, 100, 1540, 1000},
       {1180, 760}},
      {"768p left of it at 100 %", {-1366, 0, 0, 728}, 96, {-1400, 10, 40, 910}, {-1366, 0, 0, 728}, {1180, 728}},
      // A suggestion below the minimum at the new DPI grows to it.
      {"smaller than the minimum at 125 %", {0, 0, 1920, 1040}, 120, {100, 100, 1200, 800}, {100, 90, 1575, 1040},
       {1475, 950}},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.monitor);
    const WindowConfig config = main_window(false);
    EXPECT_EQ(rescaled_window_bounds(config, move.work_area, move.dpi, move.suggested), move.bounds);
    EXPECT_EQ(minimum_window_size(config, move.work_area, move.dpi), move.minimum);
  }
}

}  // namespace
}  // namespace kova::platform::shell

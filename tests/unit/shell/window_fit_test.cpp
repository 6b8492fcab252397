// The main window's first bounds, minimum and maximised bounds on the monitors a
// gaming PC has: a 1080p laptop screen at 150 %, 125 % and 100 %, a small 1366×768
// one, and monitors beside the primary one with origins of their own.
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

TEST(WindowFit, AMaximisedWindowCoversTheWorkAreaNotTheMonitor) {
  struct Maximised {
    const char* monitor;
    PixelRect monitor_bounds;
    PixelRect work_area;
    int frame;
    PixelRect bounds;
  };
  const std::vector<Maximised> cases = {
      {"taskbar below", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 8, {-8, -8, 1928, 1048}},
      {"taskbar at the left", {0, 0, 1920, 1080}, {62, 0, 1920, 1080}, 0, {62, 0, 1920, 1080}},
      {"monitor beside the primary", {1920, -200, 4480, 1240}, {1920, -200, 4480, 1192}, 11, {-11, -11, 2571, 1403}},
  };
  for (const Maximised& c : cases) {
    SCOPED_TRACE(c.monitor);
    EXPECT_EQ(maximized_window_bounds(c.monitor_bounds, c.work_area, c.frame), c.bounds);
  }
}

}  // namespace
}  // namespace kova::platform::shell

#include "platform/shell/window_fit.h"

#include <algorithm>
#include <cstdint>

namespace kova::platform::shell {
namespace {

// Logical pixels (96 per inch) at `dpi`, rounded to the nearest.
int at_dpi(unsigned logical, unsigned dpi) {
  const std::int64_t scaled = static_cast<std::int64_t>(logical) * (dpi ? dpi : 96);
  return static_cast<int>((scaled + 48) / 96);
}

int placed_within(int wanted, int size, int low, int high) { return std::clamp(wanted, low, std::max(low, high - size)); }

}  // namespace

PixelSize minimum_window_size(const WindowConfig& config, const PixelRect& work_area, unsigned dpi) {
  return {std::min(at_dpi(config.min_width, dpi), std::max(0, work_area.width())),
          std::min(at_dpi(config.min_height, dpi), std::max(0, work_area.height()))};
}

PixelRect first_window_bounds(const WindowConfig& config, const PixelRect& work_area, unsigned dpi,
                              const PixelRect& made_at) {
  const PixelSize minimum = minimum_window_size(config, work_area, dpi);
  const int width = std::max(std::min(at_dpi(config.width, dpi), work_area.width()), minimum.width);
  const int height = std::max(std::min(at_dpi(config.height, dpi), work_area.height()), minimum.height);
  int left = 0, top = 0;
  if (config.centered) {
    left = work_area.left + (work_area.width() - width) / 2;
    top = work_area.top + (work_area.height() - height) / 2;
  } else {
    left = placed_within(made_at.left, width, work_area.left, work_area.right);
    top = placed_within(made_at.top, height, work_area.top, work_area.bottom);
  }
  return {left, top, left + width, top + height};
}

PixelRect maximized_window_bounds(const PixelRect& monitor, const PixelRect& work_area, int frame) {
  return {work_area.left - monitor.left - frame, work_area.top - monitor.top - frame,
          work_area.right - monitor.left + frame, work_area.bottom - monitor.top + frame};
}

}  // namespace kova::platform::shell

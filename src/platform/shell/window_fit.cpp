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

// A window of the `wanted` size, no larger than the work area and no smaller than the
// minimum, at `at`'s top-left moved in only as far as it must be to lie inside.
PixelRect fitted(const WindowConfig& config, const PixelRect& work_area, unsigned dpi, PixelSize wanted,
                 const PixelRect& at) {
  const PixelSize minimum = minimum_window_size(config, work_area, dpi);
  const int width = std::max(std::min(wanted.width, work_area.width()), minimum.width);
  const int height = std::max(std::min(wanted.height, work_area.height()), minimum.height);
  const int left = placed_within(at.left, width, work_area.left, work_area.right);
  const int top = placed_within(at.top, height, work_area.top, work_area.bottom);
  return {left, top, left + width, top + height};
}

}  // namespace

PixelSize minimum_window_size(const WindowConfig& config, const PixelRect& work_area, unsigned dpi) {
  return {std::min(at_dpi(config.min_width, dpi), std::max(0, work_area.width())),
          std::min(at_dpi(config.min_height, dpi), std::max(0, work_area.height()))};
}

PixelRect first_window_bounds(const WindowConfig& config, const PixelRect& work_area, unsigned dpi,
                              const PixelRect& made_at) {
  const PixelRect bounds =
      fitted(config, work_area, dpi, {at_dpi(config.width, dpi), at_dpi(config.height, dpi)}, made_at);
  if (!config.centered) return bounds;
  const int left = work_area.left + (work_area.width() - bounds.width()) / 2;
  const int top = work_area.top + (work_area.height() - bounds.height()) / 2;
  return {left, top, left + bounds.width(), top + bounds.height()};
}

PixelRect rescaled_window_bounds(const WindowConfig& config, const PixelRect& work_area, unsigned dpi,
                                 const PixelRect& suggested) {
  return fitted(config, work_area, dpi, {suggested.width(), suggested.height()}, suggested);
}

}  // namespace kova::platform::shell

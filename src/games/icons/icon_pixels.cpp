#include "games/icons/icon_pixels.h"

#include <utility>

namespace kova::games {

void bgra_icon_to_rgba(std::span<std::uint8_t> pixels) {
  bool any_alpha = false;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    any_alpha = any_alpha || pixels[i + 3] != 0;
  }
  if (any_alpha) return;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    pixels[i + 3] = (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 0xFF : 0;
}

}  // namespace kova::games

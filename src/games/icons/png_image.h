#pragma once
// PNG images of 8-bit RGBA pixels.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace kova::games {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4, rows top-down
};

// Fails when the buffer holds fewer than width x height x 4 bytes or libpng refuses.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height);
// Any PNG, converted to 8-bit RGBA.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace kova::games

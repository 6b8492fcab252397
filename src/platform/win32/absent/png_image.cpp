// PNG images in the Windows build: not built yet (the system's image codecs will
// take the place of libpng); every call fails through the normal error path.
#include "games/icons/png_image.h"

namespace kova::games {
namespace {

constexpr const char* kNotBuilt = "PNG 图像: 此版本尚未提供 (os error 120)";

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t>, std::uint32_t,
                                                  std::uint32_t) {
  return fail(kNotBuilt);
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t>) { return fail(kNotBuilt); }

}  // namespace kova::games

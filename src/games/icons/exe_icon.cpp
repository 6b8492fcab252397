#include "games/icons/exe_icon.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "games/icons/default_game_icon.h"
#include "games/icons/icon_pixels.h"
#include "games/icons/png_image.h"
#include "storage/base64.h"

namespace kova::games {
namespace {

constexpr std::int32_t kLargestIconSide = 256;

std::string data_url(std::span<const std::uint8_t> png) { return kPngDataUrlPrefix + storage::base64_encode(png); }

// The icon's own pixels, or nothing; every handle taken here is given back on every path.
std::optional<std::vector<std::uint8_t>> read_icon_png(platform::ShellIcons& shell, const std::string& path) {
  auto icon = shell.file_icon(path);
  if (!icon || icon->value == 0) return std::nullopt;
  auto bitmaps = shell.icon_info(*icon);
  if (!bitmaps) {
    (void)shell.destroy_icon(*icon);
    return std::nullopt;
  }
  auto release = [&] {
    if (bitmaps->color) (void)shell.delete_object(*bitmaps->color);
    (void)shell.delete_object(bitmaps->mask);
    (void)shell.destroy_icon(*icon);
  };
  if (!bitmaps->color) {
    release();
    return std::nullopt;
  }
  auto size = shell.bitmap_size(*bitmaps->color);
  if (!size || size->width > kLargestIconSide || size->height > kLargestIconSide) {
    release();
    return std::nullopt;
  }
  const std::int32_t width = std::max(size->width, 1);
  const std::int32_t height = std::max(size->height, 1);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  int lines = 0;
  if (auto dc = shell.screen_dc()) {
    lines = shell.dib_bits_32(*dc, *bitmaps->color, width, -height, pixels);
    shell.release_dc(*dc);
  }
  release();
  if (lines == 0) return std::nullopt;
  bgra_icon_to_rgba(pixels);
  auto png = encode_png_rgba(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

std::string exe_icon_data_url(platform::ShellIcons& shell, IconCache& cache, const std::string& path) {
  if (auto cached = cache.find(path)) return *cached;
  std::string url;
  if (auto png = read_icon_png(shell, path)) {
    url = data_url(*png);
  } else if (auto small = shell.icon_png(path, kShellIconFallbackSize); small && !small->empty()) {
    url = data_url(*small);
  } else {
    url = data_url(default_game_icon_png());
  }
  cache.store(path, url);
  return url;
}

}  // namespace kova::games

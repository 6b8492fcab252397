#pragma once
// The game icon shown when an executable's own icon cannot be read: a project-drawn
// 128 x 128 8-bit RGBA PNG (assets/default_game_icon.png), compiled in.
#include <cstdint>
#include <span>

namespace kova::games {

std::span<const std::uint8_t> default_game_icon_png();

}  // namespace kova::games

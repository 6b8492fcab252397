#pragma once
// Icon pixels as GetDIBits gives them (BGRA) turned into what a PNG holds (RGBA).
#include <cstdint>
#include <span>

namespace kova::games {

// Swaps blue and red of every pixel in place. An icon drawn without an alpha channel
// comes with every alpha byte 0 and would show as nothing: then a pixel with any
// colour becomes opaque and a black one transparent.
void bgra_icon_to_rgba(std::span<std::uint8_t> pixels);

}  // namespace kova::games

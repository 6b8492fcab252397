#pragma once
// A compatibility layer value: layer tokens separated by white space. The token
// DISABLEDXMAXIMIZEDWINDOWEDMODE (any ASCII letter case) switches fullscreen
// optimisations off for the executable.
#include <optional>
#include <string>

namespace kova::games {

// nullopt: no value (absent key or value).
using LayerValue = std::optional<std::string>;

inline constexpr const char* kFullscreenToken = "DISABLEDXMAXIMIZEDWINDOWEDMODE";

bool has_fullscreen_token(const LayerValue& value);
// The value with the token added (disable) or every copy of it removed; a value
// already in the wanted state is kept byte for byte.
LayerValue fullscreen_layer_value(const LayerValue& value, bool disable);

}  // namespace kova::games

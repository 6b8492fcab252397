#pragma once
// The static definitions of all 27 tweaks, in registry order. Each tweak's
// definition() answers its row here.
#include <span>
#include <string_view>

#include "tweaks/tweak.h"

namespace kova::tweaks {

std::span<const TweakDefinition> all_tweak_definitions();
// The row whose id equals `id` byte for byte, or nullptr.
const TweakDefinition* find_tweak_definition(std::string_view id);

}  // namespace kova::tweaks

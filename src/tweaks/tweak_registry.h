#pragma once
// The registered tweaks, in their fixed order, built anew for each operation and
// dropped at its end: no tweak keeps state between operations.
#include <memory>
#include <string_view>
#include <vector>

#include "tweaks/tweak.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

using TweakRegistry = std::vector<std::unique_ptr<Tweak>>;

TweakRegistry build_tweak_registry(TweakContext& context);
// The first tweak whose id equals `id` byte for byte; the others are dropped.
std::unique_ptr<Tweak> find_tweak(TweakRegistry registry, std::string_view id);
// The same lookup in a registry that stays whole (nullptr when absent).
Tweak* find_registered_tweak(const TweakRegistry& registry, std::string_view id);
// The tweaks that change a Windows service.
bool is_service_tweak_id(std::string_view id);

}  // namespace kova::tweaks

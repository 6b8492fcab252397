#include "tweaks/tweak_registry.h"

#include <array>

#include "tweaks/measured/timer_precision.h"
#include "tweaks/mouse_tweaks.h"

namespace kova::tweaks {

TweakRegistry build_tweak_registry(TweakContext& context) {
  // The tweak families register here in definition order as they land.
  TweakRegistry registry;
  registry.push_back(make_timer_precision_tweak(context));
  registry.push_back(make_pointer_accel_off(context.platform.registry));
  registry.push_back(make_raw_mouse_throttle(context.platform.registry));
  return registry;
}

std::unique_ptr<Tweak> find_tweak(TweakRegistry registry, std::string_view id) {
  for (auto& tweak : registry)
    if (tweak->definition().id == id) return std::move(tweak);
  return nullptr;
}

bool is_service_tweak_id(std::string_view id) {
  constexpr std::array<std::string_view, 8> kServiceTweaks{"sysmain_off",        "xbox_auth_off",
                                                           "xbox_save_off",      "xbox_accessory_off",
                                                           "xbox_network_off",   "print_spooler_off",
                                                           "windows_search_off", "offline_maps_off"};
  for (auto s : kServiceTweaks)
    if (s == id) return true;
  return false;
}

}  // namespace kova::tweaks

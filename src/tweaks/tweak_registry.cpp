#include "tweaks/tweak_registry.h"

#include <algorithm>
#include <array>

#include "tweaks/measured/timer_precision.h"
#include "tweaks/mouse_tweaks.h"
#include "tweaks/network/adapter_tweaks.h"
#include "tweaks/power/power_setting_tweaks.h"
#include "tweaks/power/usb_selective_suspend.h"
#include "tweaks/services/service_tweaks.h"
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {

TweakRegistry build_tweak_registry(TweakContext& context) {
  // The tweak families register here in definition order as they land.
  TweakRegistry registry;
  registry.push_back(make_timer_precision_tweak(context));
  registry.push_back(make_pointer_accel_off(context.platform.registry));
  registry.push_back(make_raw_mouse_throttle(context.platform.registry));
  registry.push_back(make_usb_selective_suspend(context.platform));
  registry.push_back(make_nic_interrupt_moderation(context.platform));
  registry.push_back(make_rss_queue_count(context.platform));
  registry.push_back(make_sysmain_off(context.platform));
  registry.push_back(make_core_parking_off(context.platform));
  registry.push_back(make_cpu_idle_disable(context.platform));
  registry.push_back(make_netbios_off(context.platform));
  for (const auto& descriptor : service_tweak_descriptors())
    registry.push_back(make_service_tweak(context.platform, descriptor));
  // Whatever order the families were added in, every search walks the definition
  // table's order.
  const auto table = all_tweak_definitions();
  const auto position = [&](const std::unique_ptr<Tweak>& t) {
    return std::find_if(table.begin(), table.end(), [&](const auto& d) { return d.id == t->definition().id; }) -
           table.begin();
  };
  std::stable_sort(registry.begin(), registry.end(),
                   [&](const auto& a, const auto& b) { return position(a) < position(b); });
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

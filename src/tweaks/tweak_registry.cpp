#include "tweaks/tweak_registry.h"

#include <algorithm>
#include <array>

#include "tweaks/display_tweaks.h"
#include "tweaks/measured/timer_precision.h"
#include "tweaks/mouse_tweaks.h"
#include "tweaks/network/adapter_tweaks.h"
#include "tweaks/power/power_setting_tweaks.h"
#include "tweaks/power/usb_selective_suspend.h"
#include "tweaks/services/service_tweaks.h"
#include "tweaks/scheduler_tweaks.h"
#include "tweaks/system_tweaks.h"
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {

namespace {

// The tweak's place in the definition table: the order of every search.
std::size_t definition_rank(const Tweak& tweak) {
  const auto all = all_tweak_definitions();
  const auto it = std::find_if(all.begin(), all.end(), [&](const TweakDefinition& d) { return d.id == tweak.definition().id; });
  return static_cast<std::size_t>(it - all.begin());
}

}  // namespace

TweakRegistry build_tweak_registry(TweakContext& context) {
  // Each family adds its tweaks here; the order comes from the definition table.
  platform::Registry& reg = context.platform.registry;
  TweakRegistry registry;
  registry.push_back(make_timer_precision_tweak(context));
  registry.push_back(make_pointer_accel_off(reg));
  registry.push_back(make_raw_mouse_throttle(reg));
  registry.push_back(make_visual_effects_perf(reg));
  registry.push_back(make_mpo_off(reg));
  registry.push_back(make_hags_detect(reg));
  registry.push_back(make_game_dvr_capture_off(reg));
  registry.push_back(make_win32_priority_high(reg));
  registry.push_back(make_fth_off(reg, context.platform.system_programs));
  registry.push_back(make_disable_bg_apps(reg));
  registry.push_back(make_presentation_mode(reg));
  registry.push_back(make_audio_enhance_off(reg));
  registry.push_back(make_memory_compression_off(context.platform.system_programs));
  registry.push_back(make_usb_selective_suspend(context.platform));
  registry.push_back(make_nic_interrupt_moderation(context.platform));
  registry.push_back(make_rss_queue_count(context.platform));
  registry.push_back(make_sysmain_off(context.platform, context.state.ending));
  registry.push_back(make_core_parking_off(context.platform));
  registry.push_back(make_cpu_idle_disable(context.platform));
  registry.push_back(make_netbios_off(context.platform));
  for (const auto& descriptor : service_tweak_descriptors())
    registry.push_back(make_service_tweak(context.platform, descriptor, context.state.ending));
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return definition_rank(*a) < definition_rank(*b); });
  return registry;
}

Tweak* find_registered_tweak(const TweakRegistry& registry, std::string_view id) {
  for (const auto& tweak : registry)
    if (tweak->definition().id == id) return tweak.get();
  return nullptr;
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

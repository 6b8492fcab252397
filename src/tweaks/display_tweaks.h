#pragma once
// The desktop compositor, graphics scheduler and game capture tweaks:
// visual_effects_perf (best-performance visual effects), mpo_off (multi-plane
// overlays off), hags_detect (reports GPU scheduling, never writes) and
// game_dvr_capture_off (background recording off). Registry values only; no change
// notification is sent.
#include <memory>

#include "platform/registry.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

std::unique_ptr<Tweak> make_visual_effects_perf(platform::Registry& registry);
std::unique_ptr<Tweak> make_mpo_off(platform::Registry& registry);
std::unique_ptr<Tweak> make_hags_detect(platform::Registry& registry);
std::unique_ptr<Tweak> make_game_dvr_capture_off(platform::Registry& registry);

}  // namespace kova::tweaks

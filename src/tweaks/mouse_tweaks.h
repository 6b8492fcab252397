#pragma once
// The two tweaks on HKCU "Control Panel\Mouse": pointer acceleration off
// (MouseSpeed, MouseThreshold1, MouseThreshold2 = 0) and the background raw-input
// throttle (RawMouseThrottleDuration = 3). Their snapshots record each present
// value's registered type under "value_types", so a restore gives the user back the
// REG_SZ "1", "6", "10" Windows keeps there, not numbers of another type.
#include <memory>

#include "platform/registry.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

inline constexpr const char* kMouseKey = "Control Panel\\Mouse";

std::unique_ptr<Tweak> make_pointer_accel_off(platform::Registry& registry);
std::unique_ptr<Tweak> make_raw_mouse_throttle(platform::Registry& registry);

}  // namespace kova::tweaks

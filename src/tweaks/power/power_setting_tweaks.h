#pragma once
// Processor power settings of the active scheme, AC and DC alike: `core_parking_off`
// (minimum unparked cores 100 %) and `cpu_idle_disable` (processor idle states off).
// Neither has a default to return to without a snapshot.
#include <memory>

#include "platform/platform.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

inline constexpr const char* kProcessorSubgroup = "54533251-82be-4824-96c1-47b60b740d00";
inline constexpr const char* kCoreParkingMinCores = "0cc5b647-c1df-4637-891a-dec35c318583";
inline constexpr const char* kProcessorIdleDisable = "5d76a2ca-e8c0-402f-a133-2158492d58ad";

std::unique_ptr<Tweak> make_core_parking_off(platform::Platform& platform);
std::unique_ptr<Tweak> make_cpu_idle_disable(platform::Platform& platform);

}  // namespace kova::tweaks

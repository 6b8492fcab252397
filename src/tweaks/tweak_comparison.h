#pragma once
// The tweak side of a before/after frame comparison: turning the compared tweak off
// for the baseline without losing its original, and giving it back the state it had
// before the test, read back.
#include <string>

#include "core/result.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

// The one tweak whose test protocol is a performance comparison.
inline constexpr const char* kComparedTweakId = "visual_effects_perf";

// Whether the tweak was on; it is off afterwards. A tweak that is on without a
// restorable snapshot of this program is refused before anything is written.
Result<bool> compare_prepare_tweak(TweakContext& context, const std::string& id);
// Brings the tweak to `wanted_on` through the transactions and reads it back.
Result<void> compare_restore_original(TweakContext& context, const std::string& id, bool wanted_on);

}  // namespace kova::tweaks

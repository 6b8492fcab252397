#pragma once
// The one-click optimisation: every registered one-click tweak that is not on yet
// goes through its own apply transaction; one tweak's failure never stops the others.
#include "core/result.h"
#include "json/value.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

inline constexpr const char* kAlreadyOptimal = "已经是最优状态";

// {"applied": [{"id","snapshot_id"}], "failed": [{"error","id"}], "skipped": [{"id","reason"}]},
// in registry order; or the elevation refusal, before anything is probed.
Result<json::Value> apply_all_tweaks(TweakContext& context);

}  // namespace kova::tweaks

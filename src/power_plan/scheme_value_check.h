#pragma once
// The check that a scheme still holds the named processor values a journal or plan
// recorded: with a snapshot it proves nobody changed the scheme, with the expected
// entries of a write it proves the copy holds what was written.
#include <vector>

#include "core/result.h"
#include "platform/power.h"
#include "power_plan/power_plan_change.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_classification.h"

namespace kova::power_plan {

inline constexpr const char* kSchemeChangedOutside = " 源方案已被外部修改；保留恢复记录，不覆盖";

// Entry by entry in order, each setting's AC value against `original_ac`; the first
// difference is the key followed by " 源方案已被外部修改；保留恢复记录，不覆盖".
Result<void> check_original_values(platform::PowerSchemes& power, const Guid& scheme,
                                   const std::vector<PowerPlanChange>& entries);
// The same on a GUID text, which must parse.
Result<void> check_scheme_values(platform::PowerSchemes& power, const std::string& guid,
                                 const std::vector<PowerPlanChange>& entries);

// Changes as entries that check for the written value.
std::vector<PowerPlanChange> expected_entries(const std::vector<PowerPlanChange>& changes);
// One entry per named setting row, every value its current AC value.
std::vector<PowerPlanChange> snapshot_from_named_settings(const std::vector<ProcessorSettingRange>& rows);

}  // namespace kova::power_plan

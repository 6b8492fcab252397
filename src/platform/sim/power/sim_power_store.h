#pragma once
// Lookups in the power store shared by the power functions and powercfg. Items are
// named by GUID text (braces and letter case do not matter) or, where powercfg
// allows, by alias.
#include <cstdint>
#include <string_view>

#include "platform/sim/power/sim_power_state.h"

namespace kova::platform::sim {

bool power_item_named(std::string_view guid, std::string_view alias, std::string_view wanted);

SimPowerScheme* find_power_scheme(SimPowerState& power, std::string_view wanted);
const SimPowerScheme* find_power_scheme(const SimPowerState& power, std::string_view wanted);
// The subgroup of the global table; an empty name is the no-subgroup group.
SimPowerSubgroup* find_power_subgroup(SimPowerState& power, std::string_view wanted);
const SimPowerSubgroup* find_power_subgroup(const SimPowerState& power, std::string_view wanted);
const SimPowerSetting* find_power_setting(const SimPowerSubgroup& group, std::string_view wanted);
SimPowerSetting* find_power_setting(SimPowerSubgroup& group, std::string_view wanted);

// The scheme's values of a setting of a subgroup, both named by GUID text.
SimPowerValue* find_power_value(SimPowerScheme& scheme, std::string_view subgroup,
                                std::string_view setting);
const SimPowerValue* find_power_value(const SimPowerScheme& scheme, std::string_view subgroup,
                                      std::string_view setting);
// The row for a write: found, or added to the scheme.
SimPowerValue& power_value_for_write(SimPowerScheme& scheme, std::string_view subgroup,
                                     std::string_view setting);

bool is_discrete(const SimPowerSetting& setting);
const SimPowerOption* find_power_option(const SimPowerSetting& setting, std::uint32_t index);
// Whether Windows takes `index` as a value of the setting: one of its options, or
// inside its range.
bool power_value_in_domain(const SimPowerSetting& setting, std::uint32_t index);

}  // namespace kova::platform::sim

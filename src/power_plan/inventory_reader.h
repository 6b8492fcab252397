#pragma once
// Reading the setting inventory of a scheme from the power functions. Reading never
// changes the scheme and nothing is cached: every call asks Windows again.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/power.h"
#include "power_plan/machine_support.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

enum class EnumerationLevel { subgroups, settings };

// The subgroups of a scheme, or the settings of a subgroup (none: outside any
// subgroup). Fails with "PowerEnumerate index " + index + ": " + result (0 for a
// wrong returned size), or "PowerEnumerate 未正常结束，清单不完整" past 4096 items.
Result<std::vector<Guid>> enumerate_power_settings(platform::PowerSchemes& power,
                                                   const Guid& scheme,
                                                   const std::optional<Guid>& subgroup,
                                                   EnumerationLevel level);

// The friendly name of a subgroup (setting none) or a setting, untrimmed.
std::optional<std::string> read_friendly_name(platform::PowerSchemes& power, const Guid& scheme,
                                              const std::optional<Guid>& subgroup,
                                              const std::optional<Guid>& setting);

// One option: its name, data and description, or the failing code (ERROR_MORE_DATA
// also when a size or call limit was hit).
std::variant<SettingOption, std::uint32_t> read_setting_option(platform::PowerSchemes& power,
                                                               const std::optional<Guid>& subgroup,
                                                               const Guid& setting,
                                                               std::uint32_t index);
// The options of a discrete setting (none for a range setting); gaps are allowed, and
// option 256 must not exist.
Result<std::vector<SettingOption>> read_setting_options(platform::PowerSchemes& power,
                                                        const std::optional<Guid>& subgroup,
                                                        const Guid& setting);
Result<std::vector<std::uint32_t>> read_option_indices(platform::PowerSchemes& power,
                                                       const std::optional<Guid>& subgroup,
                                                       const Guid& setting);
std::vector<std::uint32_t> collect_power_setting_indices(const std::vector<SettingOption>& options);

// A setting's place and its AC and DC values only; a failed read lands in `error`.
SettingEntry read_setting_values(platform::PowerSchemes& power, const Guid& scheme,
                                 const std::optional<Guid>& subgroup, const Guid& setting);
// Never fails: each failed read lands in a field of the entry.
SettingEntry read_setting_entry(platform::PowerSchemes& power, const Guid& scheme,
                                const std::optional<Guid>& subgroup, const Guid& setting);

// What Windows reports; fails only when the subgroups cannot be listed.
Result<SettingInventory> read_scheme_inventory(platform::PowerSchemes& power, const Guid& scheme);
// The same settings with their values only (no ranges, options or texts): what a
// snapshot of the scheme's AC/DC values needs, in a small part of the calls.
Result<SettingInventory> read_scheme_values(platform::PowerSchemes& power, const Guid& scheme);
// The raw inventory judged against the catalogue and the machine, read afresh.
Result<SettingInventory> read_setting_inventory(platform::PowerSchemes& power, const Guid& scheme,
                                                const EfficiencyClassReader& efficiency_classes);

}  // namespace kova::power_plan

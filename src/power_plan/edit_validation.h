#pragma once
// Manual edits of a scheme's settings: checked against the scheme's classified
// inventory and resolved to their exact subgroup and setting, then written only into
// an inactive copy, every value read back. Activation, names and the copy's fate
// belong to the calling transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "platform/power.h"
#include "power_plan/machine_support.h"
#include "power_plan/power_plan_change.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

// The power source a value applies to.
enum class Supply { ac, dc };

// One change the user asks for: `expected` is the value they saw.
struct Edit {
  std::string key;
  Supply supply = Supply::ac;
  std::uint32_t expected = 0;
  std::uint32_t value = 0;
};

struct ResolvedEdit {
  std::string key;
  std::string subgroup;  // the entry's subgroup_guid
  std::string guid;      // the entry's setting guid
  std::uint32_t expected = 0;
  std::uint32_t value = 0;
  Supply supply = Supply::ac;
};

// One edit against the entries; `seen` collects the (key, supply) pairs so far.
Result<ResolvedEdit> resolve_power_edit(const Edit& edit, std::set<std::pair<std::string, Supply>>& seen,
                                        const std::vector<SettingEntry>& entries);

// The value a setting will have for `supply` once `pending` is written.
std::optional<std::uint32_t> effective_edit_value(const std::vector<ResolvedEdit>& pending, Supply supply,
                                                  const std::string& subgroup,
                                                  const std::vector<SettingEntry>& entries,
                                                  const std::string& guid);

// All or nothing, in the order of the edits: at most two per entry, each resolved,
// and the bound pairs (minimum/maximum states and cores, thresholds, battery levels,
// brightness) in order once the edits are made.
Result<std::vector<ResolvedEdit>> validate_power_edits(const std::vector<Edit>& edits,
                                                       const std::vector<SettingEntry>& entries);
// Edits resolved earlier still resolve, to the same subgroup and setting.
Result<void> revalidate_resolved_edits(const std::vector<ResolvedEdit>& resolved,
                                       const std::vector<SettingEntry>& entries);

// Into `copy` only while it is not the active scheme; one change row per AC edit.
Result<std::vector<PowerPlanChange>> write_edits_to_inactive_copy(
    platform::PowerSchemes& power, const Guid& copy, const std::vector<ResolvedEdit>& resolved,
    const EfficiencyClassReader& efficiency_classes);

}  // namespace kova::power_plan

namespace kova::json {
template <>
struct Enum<power_plan::Supply> {
  static constexpr std::pair<std::string_view, power_plan::Supply> variants[] = {
      {"ac", power_plan::Supply::ac}, {"dc", power_plan::Supply::dc}};
};
}  // namespace kova::json

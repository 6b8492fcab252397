#pragma once
// How far a power setting may be trusted: the verdicts that turn one enumerated
// setting plus what the machine confirms into applicability, manual editability, a
// settings key and where its meaning comes from; and the value rules the writes
// apply. Pure computation over the inputs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "power_plan/machine_support.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

struct Verdict {
  std::string status;  // "editable", "unconfirmed" or "not_applicable"
  std::string reason;

  bool operator==(const Verdict&) const = default;
};

// The one domain rule: one of the option numbers when there are any, else on the
// minimum/maximum/increment grid (all present, increment not zero, maximum at least
// minimum). Unsigned 32-bit throughout.
bool value_allowed(std::span<const std::uint32_t> possible_values,
                   std::optional<std::uint32_t> minimum, std::optional<std::uint32_t> maximum,
                   std::optional<std::uint32_t> increment, std::uint32_t value);
bool entry_value_allowed(const SettingEntry& entry, std::uint32_t value);

// Rewrites the classification fields of `entry` from the catalogue and `machine`.
void classify_setting(SettingEntry& entry, const MachineSupport& machine);

// The verdict of one capability flag shown as `name`; none when it is confirmed.
std::optional<Verdict> capability_applicability(std::optional<bool> flag, std::string_view name);

// Whether a named processor key may be offered here: `hybrid` is whether the
// topology shows more than one efficiency class, `autonomous_mode` the scheme's AC
// value of the autonomous-mode setting (each unknown when unread). None: no
// restriction.
std::optional<Verdict> named_key_applicability(std::string_view key, std::optional<bool> hybrid,
                                               std::optional<std::uint32_t> autonomous_mode);

// A named processor setting of a scheme as read for editing: its current AC value
// and its domain (option numbers, else the range parts Windows returned).
struct ProcessorSettingRange {
  std::string key;
  std::string label;
  std::string guid;
  std::uint32_t current_ac = 0;
  std::vector<std::uint32_t> possible_values;
  std::optional<std::uint32_t> minimum;
  std::optional<std::uint32_t> maximum;
  std::optional<std::uint32_t> increment;
};
bool setting_value_allowed(const ProcessorSettingRange& setting, std::uint32_t value);

// An AC value about to be written to a named processor setting.
struct ProcessorSettingWrite {
  std::string key;
  std::string guid;
  std::uint32_t value = 0;
};

// Whether the candidates may be written: no key twice, each inside the domain of its
// setting (same key and GUID), and every lower/upper pair (minimum and maximum
// states and cores, decrease and increase thresholds) in order once the candidates
// replace the current values.
bool check_named_key_relations(std::span<const ProcessorSettingWrite> candidates,
                               std::span<const ProcessorSettingRange> settings);

}  // namespace kova::power_plan

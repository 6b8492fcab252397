/*
 * Finds subgroups, settings, schemes and scheme values in the power store by linear search, and
 * adds a value row when a write needs one. Items go through find_item, which understands braces
 * and aliases, while value rows go through find_value_in, which compares plain GUID text. Callers
 * therefore find the item first and use its own guid to reach the row. The pointers and references
 * returned point into the store's vectors and last only until those vectors change.
 */
#include "platform/sim/power/sim_power_store.h"

#include <algorithm>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

std::string_view unbraced(std::string_view text) {
  // The length is 36 characters of GUID text plus two braces; text of another length is left as it
  // is, braces included.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return text.substr(1, 36);
  return text;
}

// The return type follows the constness of the container, so one template serves both the const
// and the non-const overloads.
template <class Items>
auto find_item(Items& items, std::string_view wanted) -> decltype(&items[0]) {
  for (auto& item : items)
    if (power_item_named(item.guid, item.alias, wanted)) return &item;
  return nullptr;
}

template <class Scheme>
auto find_value_in(Scheme& scheme, std::string_view subgroup, std::string_view setting)
    -> decltype(&scheme.values[0]) {
  // Braces are not removed here and aliases are not known, so both names must be bare GUID text.
  for (auto& value : scheme.values)
    if (text::equal_ignoring_ascii_case(value.subgroup, subgroup) &&
        text::equal_ignoring_ascii_case(value.setting, setting))
      return &value;
  return nullptr;
}

}  // namespace

bool power_item_named(std::string_view guid, std::string_view alias, std::string_view wanted) {
  wanted = unbraced(wanted);
  // Only the wanted name loses its braces, so stored GUIDs must be kept without them. The empty
  // check stops an empty name from matching every item that has no alias.
  return text::equal_ignoring_ascii_case(guid, wanted) ||
         (!alias.empty() && text::equal_ignoring_ascii_case(alias, wanted));
}

SimPowerScheme* find_power_scheme(SimPowerState& power, std::string_view wanted) {
  return find_item(power.schemes, wanted);
}
const SimPowerScheme* find_power_scheme(const SimPowerState& power, std::string_view wanted) {
  return find_item(power.schemes, wanted);
}

SimPowerSubgroup* find_power_subgroup(SimPowerState& power, std::string_view wanted) {
  return find_item(power.subgroups, wanted.empty() ? kNoSubgroupGuid : wanted);
}
const SimPowerSubgroup* find_power_subgroup(const SimPowerState& power, std::string_view wanted) {
  return find_item(power.subgroups, wanted.empty() ? kNoSubgroupGuid : wanted);
}

const SimPowerSetting* find_power_setting(const SimPowerSubgroup& group, std::string_view wanted) {
  return find_item(group.settings, wanted);
}
SimPowerSetting* find_power_setting(SimPowerSubgroup& group, std::string_view wanted) {
  return find_item(group.settings, wanted);
}

SimPowerValue* find_power_value(SimPowerScheme& scheme, std::string_view subgroup,
                                std::string_view setting) {
  return find_value_in(scheme, subgroup, setting);
}
const SimPowerValue* find_power_value(const SimPowerScheme& scheme, std::string_view subgroup,
                                      std::string_view setting) {
  return find_value_in(scheme, subgroup, setting);
}

SimPowerValue& power_value_for_write(SimPowerScheme& scheme, std::string_view subgroup,
                                     std::string_view setting) {
  if (auto* found = find_value_in(scheme, subgroup, setting)) return *found;
  SimPowerValue added;
  // A new row holds the names in lower case and leaves ac and dc at their defaults, so writing one
  // side does not set the other.
  added.subgroup = text::ascii_lower(subgroup);
  added.setting = text::ascii_lower(setting);
  return scheme.values.emplace_back(std::move(added));
}

bool is_discrete(const SimPowerSetting& setting) { return !setting.options.empty(); }

const SimPowerOption* find_power_option(const SimPowerSetting& setting, std::uint32_t index) {
  const auto found = std::find_if(setting.options.begin(), setting.options.end(),
                                  [&](const SimPowerOption& o) { return o.index == index; });
  return found == setting.options.end() ? nullptr : &*found;
}

bool power_value_in_domain(const SimPowerSetting& setting, std::uint32_t index) {
  // Options take precedence: once a setting has one, its range is ignored. Otherwise both ends
  // count, so a range of 0 to 100 takes 100 and refuses 101.
  if (is_discrete(setting)) return find_power_option(setting, index) != nullptr;
  return index >= setting.range_min && index <= setting.range_max;
}

}  // namespace kova::platform::sim

#include "power_plan/scheme_value_check.h"

#include "power_plan/processor_settings.h"

namespace kova::power_plan {

Result<void> check_original_values(platform::PowerSchemes& power, const Guid& scheme,
                                   const std::vector<PowerPlanChange>& entries) {
  for (const PowerPlanChange& entry : entries) {
    auto value = read_processor_setting(power, scheme, entry.key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value != entry.original_ac) return fail(entry.key + kSchemeChangedOutside);
  }
  return {};
}

Result<void> check_scheme_values(platform::PowerSchemes& power, const std::string& guid,
                                 const std::vector<PowerPlanChange>& entries) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  return check_original_values(power, *scheme, entries);
}

std::vector<PowerPlanChange> expected_entries(const std::vector<PowerPlanChange>& changes) {
  std::vector<PowerPlanChange> entries;
  entries.reserve(changes.size());
  for (const PowerPlanChange& change : changes) {
    entries.push_back({change.key, change.target_ac, change.target_ac, change.readback_ac});
  }
  return entries;
}

std::vector<PowerPlanChange> snapshot_from_named_settings(const std::vector<ProcessorSettingRange>& rows) {
  std::vector<PowerPlanChange> snapshot;
  snapshot.reserve(rows.size());
  for (const ProcessorSettingRange& row : rows) {
    snapshot.push_back({row.key, row.current_ac, row.current_ac, row.current_ac});
  }
  return snapshot;
}

}  // namespace kova::power_plan

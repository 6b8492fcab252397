#include "power_plan/library_listing.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/text.h"
#include "power_plan/custom_plan.h"
#include "power_plan/error_passing.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/processor_settings.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_value_check.h"
#include "platform/sys_error.h"

namespace kova::power_plan {
namespace {

using platform::win32::kNoMoreItems;


// The recommendation's two schemes, once both still hold what the run recorded.
Result<void> register_recommendation(const LibraryContext& context, Library& library,
                                     const PowerPlanRecommendation& recommendation) {
  auto source = validate_scheme_guid(recommendation.source_guid);
  if (!source) return error_of(source);
  if (auto holds = check_original_values(context.power, *source, recommendation.source_snapshot); !holds) {
    return holds;
  }
  auto candidate = validate_scheme_guid(recommendation.candidate_guid);
  if (!candidate) return error_of(candidate);
  for (const PowerPlanChange& change : recommendation.changes) {
    auto value = read_processor_setting(context.power, *candidate, change.key);
    if (!value) return error_of(value);
    if (*value != change.target_ac) return fail(kRecommendedValueChanged);
  }
  if (auto added = register_scheme_profile(context, library, scheme_guid_text(*source), "original", {}); !added) {
    return added;
  }
  return register_scheme_profile(context, library, scheme_guid_text(*candidate), "calibrated",
                                 recommendation.changes);
}

using SettingKey = std::pair<std::string, std::string>;  // subgroup text, setting text

struct RowHead {
  std::string name;
  std::vector<SettingOption> options;
  std::string units;
};

struct LiveValues {
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> dc;
};

// One cell per compared entry: what it recorded for the setting, beside what its
// scheme holds now; nothing at all when it recorded nothing for the setting.
std::vector<ComparisonCell> build_comparison_cells(const SettingKey& key, const std::vector<Profile>& profiles,
                                                   const std::map<SettingKey, std::map<std::size_t, LiveValues>>& live,
                                                   const std::vector<std::optional<std::string>>& errors) {
  std::vector<ComparisonCell> cells;
  for (std::size_t at = 0; at < profiles.size(); ++at) {
    ComparisonCell cell;
    cell.error = errors[at];
    auto stored = std::ranges::find_if(profiles[at].values, [&](const PlanValue& value) {
      return value.subgroup == key.first && value.setting == key.second;
    });
    if (stored != profiles[at].values.end()) {
      cell.snapshot_ac = stored->ac;
      cell.snapshot_dc = stored->dc;
      if (auto row = live.find(key); row != live.end()) {
        if (auto values = row->second.find(at); values != row->second.end()) {
          cell.ac = values->second.ac;
          cell.dc = values->second.dc;
        }
      }
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace

Result<std::vector<std::string>> enumerate_power_schemes(platform::PowerSchemes& power) {
  std::vector<std::string> schemes;
  for (std::uint32_t index = 0; index < kSchemeEnumerationBudget; ++index) {
    auto listed = enumerated_scheme_at(power, index);
    if (!listed && listed.error() == kNoMoreItems) return schemes;
    if (!listed) return fail("方案枚举失败：" + std::to_string(listed.error()));
    schemes.push_back(scheme_guid_text(*listed));
  }
  return fail("方案枚举超出上限，清单不完整");
}

Result<void> list_profile_library(const LibraryContext& context) {
  if (auto clear = require_no_pending_transaction(context.folder); !clear) return clear;
  auto library = load_profile_library(context.folder);
  if (!library) return error_of(library);
  const std::size_t known_before = library->profiles.size();
  auto custom = list_custom_plan_schemes(context);
  if (!custom) return error_of(custom);
  for (const CustomPlanScheme& scheme : *custom) {
    if (auto added = register_scheme_profile(context, *library, scheme.guid, scheme.kind, scheme.values); !added) {
      return added;
    }
  }
  // Listed before the other schemes, so its candidate is saved as calibrated: one that
  // cannot be read stops the listing rather than saving the candidate as an original.
  auto recommendation = read_recommendation(context.folder);
  if (!recommendation) return error_of(recommendation);
  if (*recommendation) {
    if (auto added = register_recommendation(context, *library, **recommendation); !added) return added;
  }
  auto active = read_active_scheme_text(context.power);
  if (!active) return error_of(active);
  if (auto added = register_scheme_profile(context, *library, *active, "original", {}); !added) return added;
  auto schemes = enumerate_power_schemes(context.power);
  if (!schemes) return error_of(schemes);
  for (const std::string& scheme : *schemes) {
    if (auto added = register_scheme_profile(context, *library, scheme, "original", {}); !added) return added;
  }
  if (library->profiles.size() > known_before) {
    library->revision += 1;
    if (auto saved = save_profile_library(context.folder, *library, ""); !saved) return saved;
  }
  if (!custom->empty()) return drop_adopted_custom_plan(context.folder);
  return {};
}

ProfileSummary build_profile_summary(const PowerPlanFolder& folder, const Profile& profile,
                                     const std::optional<std::string>& active) {
  return {profile.id,   profile.guid, profile.name, profile.kind, active && profile.guid == *active,
          recommendation_references_scheme(folder, profile.guid)};
}

std::vector<ProfileSummary> build_profile_rows(const PowerPlanFolder& folder, const std::vector<Profile>& profiles,
                                               const std::optional<std::string>& active) {
  std::vector<ProfileSummary> rows;
  rows.reserve(profiles.size());
  for (const Profile& profile : profiles) rows.push_back(build_profile_summary(folder, profile, active));
  return rows;
}

Result<std::vector<Profile>> select_compared_profiles(const std::vector<std::string>& ids, const Library& library) {
  std::vector<Profile> selected;
  for (const std::string& id : ids) {
    auto found = std::ranges::find(library.profiles, id, &Profile::id);
    if (found == library.profiles.end()) return fail(kComparedProfileMissing + id);
    selected.push_back(*found);
  }
  return selected;
}

Result<ProfileComparison> compare_profiles(const PowerPlanContext& context, const Library& library,
                                           const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > 6) return fail(kComparisonCount);
  if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) return fail(kComparisonRepeated);
  platform::PowerSchemes& power = context.library.power;
  auto active = read_active_scheme_text(power);
  if (!active) return error_of(active);
  auto profiles = select_compared_profiles(ids, library);
  if (!profiles) return error_of(profiles);

  ProfileComparison comparison;
  comparison.profiles = build_profile_rows(context.library.folder, *profiles, *active);
  std::map<SettingKey, RowHead> heads;
  std::map<SettingKey, std::map<std::size_t, LiveValues>> live;
  std::vector<std::optional<std::string>> errors;
  for (std::size_t at = 0; at < profiles->size(); ++at) {
    const Profile& profile = (*profiles)[at];
    auto scheme = validate_scheme_guid(profile.guid);
    if (!scheme) return error_of(scheme);
    auto inventory = read_setting_inventory(power, *scheme, context.efficiency_classes);
    if (!inventory) return error_of(inventory);
    errors.push_back(inventory->errors.empty() ? std::nullopt
                                               : std::optional<std::string>(text::join(inventory->errors, "；")));
    for (SettingEntry& entry : inventory->settings) {
      SettingKey key{entry.subgroup_guid, entry.guid};
      heads.try_emplace(key, RowHead{std::move(entry.name), std::move(entry.options), std::move(entry.units)});
      live[key][at] = {entry.ac, entry.dc};
    }
  }
  // Only after every inventory: a setting some scheme lists is named by the first that
  // lists it, even when an earlier one could not list its subgroup and only recorded it.
  for (const Profile& profile : *profiles) {
    for (const PlanValue& value : profile.values) {
      heads.try_emplace({value.subgroup, value.setting}, RowHead{value.setting, {}, ""});
    }
  }
  for (auto& [key, head] : heads) {
    comparison.rows.push_back({key.first, key.second, std::move(head.name), std::move(head.options),
                               std::move(head.units), build_comparison_cells(key, *profiles, live, errors)});
  }
  return comparison;
}

}  // namespace kova::power_plan

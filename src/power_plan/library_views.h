#pragma once
// The profile library as the front end sees it inside the power-plan status: one
// summary per entry, and the answer of a comparison. Written only; every field is
// written in declaration order, an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "power_plan/package_transfer.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

struct ProfileSummary {
  std::string id;
  std::string guid;
  std::string name;
  std::string kind;
  bool active = false;  // false too when the active scheme could not be read
  std::optional<std::string> delete_block_reason;

  bool operator==(const ProfileSummary&) const = default;
  static auto json_record() {
    using namespace json;
    using S = ProfileSummary;
    return record<S>("ProfileSummary", field("id", &S::id), field("guid", &S::guid), field("name", &S::name),
                     field("kind", &S::kind), field("active", &S::active),
                     optional_field("delete_block_reason", &S::delete_block_reason));
  }
};

// One compared entry's view of one setting: `ac`/`dc` what the scheme holds now,
// `snapshot_ac`/`snapshot_dc` what the entry recorded. All four are null when the
// entry's snapshot lacks the setting.
struct ComparisonCell {
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> dc;
  std::optional<std::uint32_t> snapshot_ac;
  std::optional<std::uint32_t> snapshot_dc;
  std::optional<std::string> error;

  bool operator==(const ComparisonCell&) const = default;
  static auto json_record() {
    using namespace json;
    using C = ComparisonCell;
    return record<C>("ComparisonCell", optional_field("ac", &C::ac), optional_field("dc", &C::dc),
                     optional_field("snapshot_ac", &C::snapshot_ac), optional_field("snapshot_dc", &C::snapshot_dc),
                     optional_field("error", &C::error));
  }
};

struct ComparisonRow {
  std::string subgroup_guid;
  std::string setting_guid;
  std::string name;
  std::vector<SettingOption> options;
  std::string units;
  std::vector<ComparisonCell> values;

  static auto json_record() {
    using namespace json;
    using R = ComparisonRow;
    return record<R>("ComparisonRow", field("subgroup_guid", &R::subgroup_guid),
                     field("setting_guid", &R::setting_guid), field("name", &R::name), field("options", &R::options),
                     field("units", &R::units), field("values", &R::values));
  }
};

struct ProfileComparison {
  std::vector<ProfileSummary> profiles;
  std::vector<ComparisonRow> rows;

  static auto json_record() {
    using namespace json;
    using C = ProfileComparison;
    return record<C>("ProfileComparison", field("profiles", &C::profiles), field("rows", &C::rows));
  }
};

struct ProfileLibraryView {
  std::uint64_t revision = 0;
  std::vector<ProfileSummary> profiles;
  bool recovery_required = false;
  std::optional<std::string> ultimate_source_guid;
  std::optional<std::string> ultimate_error;
  std::optional<PackageTransfer> transfer;
  std::optional<ProfileComparison> comparison;

  static auto json_record() {
    using namespace json;
    using V = ProfileLibraryView;
    return record<V>("ProfileLibraryView", field("revision", &V::revision), field("profiles", &V::profiles),
                     field("recovery_required", &V::recovery_required),
                     optional_field("ultimate_source_guid", &V::ultimate_source_guid),
                     optional_field("ultimate_error", &V::ultimate_error), optional_field("transfer", &V::transfer),
                     optional_field("comparison", &V::comparison));
  }
};

}  // namespace kova::power_plan

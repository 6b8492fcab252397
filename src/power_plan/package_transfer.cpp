/*
 * Compares a power-plan package with this machine's setting inventory and turns the outcome into
 * edits. Each package row is matched to an inventory entry by setting and normalised subgroup,
 * then its AC and DC values are compared separately. Differences, issues and skipped rows collect
 * in one PackageTransfer, whose differences are validated as edits only after the last row.
 */
#include "power_plan/package_transfer.h"

#include <algorithm>

namespace kova::power_plan {
namespace {

// The inventory's subgroup in the form package rows carry; none matches no row.
std::optional<std::string> inventory_subgroup(const SettingEntry& entry) {
  auto subgroup = normalize_package_subgroup(entry.subgroup_guid);
  if (!subgroup) return std::nullopt;
  return std::move(*subgroup);
}

bool same_setting(const PackageEntry& row, const SettingEntry& entry) {
  if (entry.guid != row.setting) return false;
  const auto subgroup = inventory_subgroup(entry);
  return subgroup && *subgroup == row.subgroup;
}

void compare_supply(const PackageEntry& row, const SettingEntry& entry, Supply supply, PackageTransfer& transfer) {
  const std::optional<std::uint32_t>& current = supply == Supply::ac ? entry.ac : entry.dc;
  const std::uint32_t wanted = supply == Supply::ac ? row.ac : row.dc;
  if (!current) {
    transfer.issues.push_back(entry.name + (supply == Supply::ac ? " Ac" : " Dc") + " 原值读取失败");
  } else if (*current == wanted) {
    // Equality is tested before the key, so an entry without a key is an issue only when its value
    // would have to change.
    return;
  } else if (!entry.key) {
    transfer.issues.push_back(entry.name + " 本机身份不完整");
  } else {
    // With a current value of 5 and a package value of 8, this records original 5 and value 8.
    transfer.differences.push_back({*entry.key, entry.name, supply, *current, wanted});
  }
}

}  // namespace

PackageTransfer apply_power_plan_package(const PackageDocument& document, const std::vector<SettingEntry>& settings) {
  PackageTransfer transfer{.document = document};
  for (const PackageEntry& row : document.settings) {
    auto match = std::ranges::find_if(settings, [&](const SettingEntry& entry) { return same_setting(row, entry); });
    if (match == settings.end()) {
      transfer.skipped_settings.push_back("本机未枚举到 " + row.subgroup + "/" + row.setting);
      continue;
    }
    compare_supply(row, *match, Supply::ac, transfer);
    compare_supply(row, *match, Supply::dc, transfer);
  }
  // An empty package also lands here, since 0 skipped equals 0 rows.
  if (transfer.skipped_settings.size() == document.settings.size()) transfer.issues.push_back(kNothingUsable);
  if (auto edits = validate_power_edits(package_differences_to_edits(transfer), settings); !edits) {
    transfer.issues.push_back(edits.error().message);
  }
  // Counts entries that no row names, whatever their values: 10 entries with 3 named leave 7.
  transfer.retained_local_settings = static_cast<std::uint64_t>(std::ranges::count_if(
      settings, [&](const SettingEntry& entry) {
        return std::ranges::none_of(document.settings, [&](const PackageEntry& row) { return same_setting(row, entry); });
      }));
  return transfer;
}

std::vector<Edit> package_differences_to_edits(const PackageTransfer& transfer) {
  std::vector<Edit> edits;
  edits.reserve(transfer.differences.size());
  for (const PackageDifference& difference : transfer.differences) {
    edits.push_back({difference.key, difference.supply, difference.original, difference.value});
  }
  return edits;
}

}  // namespace kova::power_plan

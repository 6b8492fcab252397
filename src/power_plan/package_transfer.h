#pragma once
// What a package export, a portable-script export or an import preview hands back to
// the front end: the normalised package, the values an import would change, what
// stands in its way and what this machine does not have. Written only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "power_plan/edit_validation.h"
#include "power_plan/power_plan_package.h"
#include "power_plan/setting_inventory.h"

namespace kova::power_plan {

struct PackageDifference {
  std::string key;
  std::string name;
  Supply supply = Supply::ac;
  std::uint32_t original = 0;
  std::uint32_t value = 0;

  bool operator==(const PackageDifference&) const = default;
  static auto json_record() {
    using namespace json;
    using D = PackageDifference;
    return record<D>("PackageDifference", field("key", &D::key), field("name", &D::name),
                     field("supply", &D::supply), field("original", &D::original), field("value", &D::value));
  }
};

struct PackageTransfer {
  std::optional<PackageDocument> document;
  std::optional<std::string> source_guid;
  std::vector<PackageDifference> differences;
  std::vector<std::string> issues;
  std::vector<std::string> skipped_settings;
  std::uint64_t retained_local_settings = 0;
  std::optional<std::string> script;

  bool operator==(const PackageTransfer&) const = default;
  static auto json_record() {
    using namespace json;
    using T = PackageTransfer;
    return record<T>("PackageTransfer", optional_field("document", &T::document),
                     optional_field("source_guid", &T::source_guid), field("differences", &T::differences),
                     field("issues", &T::issues), field("skipped_settings", &T::skipped_settings),
                     field("retained_local_settings", &T::retained_local_settings),
                     optional_field("script", &T::script));
  }
};

inline constexpr const char* kNothingUsable = "没有任何设置可在本机使用，未创建空方案";
inline constexpr const char* kZeroSchemeGuid = "方案 GUID 不能为零 GUID";
inline constexpr const char* kPortableScriptFirstLine = "# Brumel portable power-plan copy";

// Compares a package with the settings of a target scheme: the values an import would
// change, the rows this machine lacks, and what forbids the import (in "issues").
// Writes nothing and cannot fail; "source_guid" and "script" stay null.
PackageTransfer apply_power_plan_package(const PackageDocument& document, const std::vector<SettingEntry>& settings);
// One edit per difference, in order: expected the current value, value the package's.
std::vector<Edit> package_differences_to_edits(const PackageTransfer& transfer);

// A PowerShell script that, on a Windows machine without this system, duplicates
// `source` and writes and verifies every row of the package in the copy. Nothing from
// the document reaches the script but the Base64 of its re-parsed form.
Result<std::string> build_portable_copy_script(const PackageDocument& document, std::string_view source);

}  // namespace kova::power_plan

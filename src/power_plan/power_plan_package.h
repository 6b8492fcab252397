#pragma once
// The power-plan package: the exchange form of a set of setting values (a name, a
// description and AC/DC value rows named by subgroup and setting GUID). Every package
// that reaches the system, from a file or downloaded, passes the one parser here; an
// export is built and then parsed, so it is held to the same rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace kova::power_plan {

inline constexpr const char* kPackageFormat = "brumel-power-plan";
inline constexpr std::uint32_t kPackageSchema = 1;
inline constexpr std::size_t kPackageMaxBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kPackageMaxDescriptionChars = 2000;
inline constexpr std::size_t kPackageMaxRows = 4096;

inline constexpr const char* kPackageTooLarge = "方案包超过 2 MiB";
inline constexpr const char* kPackageMalformed = "方案包格式错误：";
inline constexpr const char* kPackageUnsupported = "不支持的方案包格式或版本";
inline constexpr const char* kPackageDescriptionOrRows = "方案包说明或设置数量无效";
inline constexpr const char* kPackageZeroGuid = "方案包包含零 GUID";
inline constexpr const char* kPackageDuplicate = "方案包存在重复设置身份";

// One value row of a package.
struct PackageEntry {
  std::string subgroup;
  std::string setting;
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;

  bool operator==(const PackageEntry&) const = default;
  static auto json_record() {
    using namespace json;
    return strict_record<PackageEntry>("Entry", field("subgroup", &PackageEntry::subgroup),
                                       field("setting", &PackageEntry::setting), field("ac", &PackageEntry::ac),
                                       field("dc", &PackageEntry::dc));
  }
};

struct PackageDocument {
  std::string format;
  std::uint32_t schema = 0;
  std::string name;
  std::string description;
  std::vector<PackageEntry> settings;

  bool operator==(const PackageDocument&) const = default;
  static auto json_record() {
    using namespace json;
    return strict_record<PackageDocument>(
        "Document", field("format", &PackageDocument::format), field("schema", &PackageDocument::schema),
        field("name", &PackageDocument::name), field("description", &PackageDocument::description),
        field("settings", &PackageDocument::settings));
  }
};

// A stored snapshot row: the value of one setting in one scheme. Unlike a package
// row it skips keys it does not know, so older and newer library documents read.
struct PlanValue {
  std::string subgroup;
  std::string setting;
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;

  bool operator==(const PlanValue&) const = default;
  static auto json_record() {
    using namespace json;
    return record<PlanValue>("PlanValue", field("subgroup", &PlanValue::subgroup),
                             field("setting", &PlanValue::setting), field("ac", &PlanValue::ac),
                             field("dc", &PlanValue::dc));
  }
};

// The canonical text of a row's GUID; the zero GUID is refused.
Result<std::string> normalize_package_guid(std::string_view text);
// A subgroup's canonical text: "none" and the zero GUID text (any case) are the
// settings outside any subgroup; another zero GUID spelling is refused.
Result<std::string> normalize_package_subgroup(std::string_view text);

// The package with its name trimmed and its GUID texts canonical, or the first rule
// it breaks.
Result<PackageDocument> parse_power_plan_package(std::string_view bytes);

// A package of `rows` under `name`, with no description, as the parser reads it back.
Result<PackageDocument> build_power_plan_package(std::string_view name, const std::vector<PlanValue>& rows);

// The written form: one compact JSON object, keys in declared order.
std::string write_power_plan_package(const PackageDocument& document);

}  // namespace kova::power_plan

#include "power_plan/power_plan_package.h"

#include <set>
#include <utility>

#include "core/text.h"
#include "json/error.h"
#include "power_plan/scheme_guid.h"

namespace kova::power_plan {
namespace {

// Printable text, or tab and line breaks: no C0 control but those, no DEL, no C1.
bool description_characters_allowed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
    if (byte == 0x7F) return false;
    // U+0080..U+009F are the two-byte sequences C2 80 .. C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Result<void> normalize_rows(std::vector<PackageEntry>& rows) {
  std::set<std::pair<std::string, std::string>> seen;
  for (PackageEntry& row : rows) {
    auto subgroup = normalize_package_subgroup(row.subgroup);
    if (!subgroup) return std::unexpected(std::move(subgroup.error()));
    auto setting = normalize_package_guid(row.setting);
    if (!setting) return std::unexpected(std::move(setting.error()));
    if (!seen.emplace(*subgroup, *setting).second) return fail(kPackageDuplicate);
    row.subgroup = std::move(*subgroup);
    row.setting = std::move(*setting);
  }
  return {};
}

}  // namespace

Result<std::string> normalize_package_subgroup(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (text::equal_ignoring_ascii_case(trimmed, "none") || text::equal_ignoring_ascii_case(trimmed, kZeroGuidText))
    return std::string(kNoSubgroupText);
  return normalize_package_guid(text);
}

Result<std::string> normalize_package_guid(std::string_view text) {
  auto guid = validate_scheme_guid(text);
  if (!guid) return std::unexpected(std::move(guid.error()));
  if (guid->is_zero()) return fail(kPackageZeroGuid);
  return scheme_guid_text(*guid);
}

Result<PackageDocument> parse_power_plan_package(std::string_view bytes) {
  if (bytes.size() > kPackageMaxBytes) return fail(kPackageTooLarge);
  auto document = json::decode_text<PackageDocument>(bytes);
  if (!document) return fail(kPackageMalformed + json::error_into_message(document.error()));
  if (document->format != kPackageFormat || document->schema != kPackageSchema) return fail(kPackageUnsupported);
  auto name = validate_scheme_name(document->name);
  if (!name) return std::unexpected(std::move(name.error()));
  document->name = std::move(*name);
  if (text::count_chars(document->description) > kPackageMaxDescriptionChars ||
      !description_characters_allowed(document->description) || document->settings.empty() ||
      document->settings.size() > kPackageMaxRows)
    return fail(kPackageDescriptionOrRows);
  if (auto rows = normalize_rows(document->settings); !rows) return std::unexpected(std::move(rows.error()));
  return document;
}

Result<PackageDocument> build_power_plan_package(std::string_view name, const std::vector<PlanValue>& rows) {
  PackageDocument document{kPackageFormat, kPackageSchema, std::string(name), {}, {}};
  document.settings.reserve(rows.size());
  for (const PlanValue& row : rows) document.settings.push_back({row.subgroup, row.setting, row.ac, row.dc});
  return parse_power_plan_package(write_power_plan_package(document));
}

std::string write_power_plan_package(const PackageDocument& document) { return json::to_compact(document); }

}  // namespace kova::power_plan

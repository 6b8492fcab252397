#include "tuning/vav_quality_report/quality_report.h"

#include <set>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::tuning::vav {
namespace {

// The record reader refuses a declared key given twice; the document refuses any.
bool repeats_a_key(const json::Value& document) {
  const json::Members* members = document.as_object();
  if (members == nullptr) return false;
  std::set<std::string_view> keys;
  for (const json::Member& member : *members)
    if (!keys.insert(member.key).second) return true;
  return false;
}

}  // namespace

Result<std::string> vav_quality_report_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kVavQualityReportFile);
}

std::string vav_quality_report_pretty(const IntelVavQualityReport& report) {
  return json::to_pretty(report);
}

std::string vav_quality_report_compact(const IntelVavQualityReport& report) {
  return json::to_compact(report);
}

std::optional<IntelVavQualityReport> parse_vav_quality_report(std::string_view text) {
  auto document = json::parse(text);
  if (!document || repeats_a_key(*document)) return std::nullopt;
  auto report = json::decode<IntelVavQualityReport>(*document);
  if (!report) return std::nullopt;
  if (report->schema_version == 0 || report->schema_version > kVavQualityReportSchema)
    return std::nullopt;
  return std::move(*report);
}

bool vav_quality_report_is_recent(const IntelVavQualityReport& report, std::uint64_t now_unix_ms) {
  if (report.measured_at_unix_ms > now_unix_ms) return false;
  if (report.schema_version != kVavQualityReportSchema) return false;
  return now_unix_ms - report.measured_at_unix_ms <= kVavQualityReportMaxAgeMs;
}

Result<void> write_vav_quality_report(storage::AtomicWriter& writer,
                                      platform::Environment& environment,
                                      const IntelVavQualityReport& report) {
  auto path = vav_quality_report_path(environment);
  if (!path) return fail(path.error());
  const auto folder = platform::paths::parent(*path);
  if (!folder || folder->empty()) return fail(kVavQualityReportFolderInvalid);
  IntelVavQualityReport current = report;
  current.schema_version = kVavQualityReportSchema;  // every document written now is current
  return writer.write_text(*path, vav_quality_report_pretty(current));
}

std::optional<IntelVavQualityReport> read_vav_quality_report(platform::Environment& environment,
                                                             platform::FileSystem& files) {
  auto path = vav_quality_report_path(environment);
  if (!path) return std::nullopt;
  auto text = files.read_file(*path);
  if (!text) return std::nullopt;
  return parse_vav_quality_report(*text);
}

std::optional<IntelVavQualityReport> load_recent_vav_quality_report(platform::Platform& platform) {
  auto report = read_vav_quality_report(platform.environment, platform.files);
  if (!report || !vav_quality_report_is_recent(*report, unix_time_ms(platform.clock)))
    return std::nullopt;
  return report;
}

}  // namespace kova::tuning::vav

#include "tuning/platform_report_modes.h"

#include <utility>

#include "core/text.h"
#include "tuning/baseline/report.h"
#include "tuning/platform_baseline_report.h"
#include "tuning/platform_inventory.h"
#include "tuning/platform_recommendations.h"

namespace kova::tuning {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

Result<baseline::BaselineReport> read_baseline_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return fail(std::string(kPlatformReportMessages.read) + kNotUtf8);
  auto report = baseline::deserialize_baseline_report(text);
  if (!report) return fail(std::string(kPlatformReportMessages.parse) + report.error().message);
  return report;
}

}  // namespace

Result<void> write_hardware_capability_report(platform::Platform& platform,
                                              const std::string& output_path) {
  auto inventory = collect_platform_baseline(platform);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return write_offline_output(platform.files, kCapabilityReportMessages, output_path,
                              serialize_platform_baseline(*inventory));
}

Result<void> write_hardware_platform_report(platform::Platform& platform,
                                            const std::string& input_path,
                                            const std::string& output_path) {
  // The reader's refusals carry their own words (a read error and a parse error differ).
  auto report = read_offline_input(platform.files, {kPlatformReportMessages.read, "", ""},
                                   input_path, read_baseline_text);
  if (!report) return std::unexpected(std::move(report.error()));
  auto inventory = collect_platform_baseline(platform);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  const DomainConstraints constraints =
      build_domain_constraints(inventory->cpu.vendor, inventory->cpu.efficiency_classes);
  const PlatformTuningReport recommendations =
      build_tuning_recommendations(constraints, report->run_id, report->status);
  return write_offline_output(platform.files, kPlatformReportMessages, output_path,
                              json::encode(recommendations));
}

}  // namespace kova::tuning

#include "support/tuning_drive/drive_vav_quality.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "json/json.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_anomaly/quality_diagnostics.h"
#include "tuning/vav_anomaly/round_anomaly.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "tuning/vav_quality_report/benefit_validation_plan.h"
#include "tuning/vav_quality_report/quality_report.h"

namespace kova::testing {
namespace {

namespace vav = tuning::vav;

struct AnomalyStep {
  std::vector<vav::SensorBaselineRound> rounds;
  vav::LoadReferenceModel model;
  vav::VavGateRanges ranges;
  std::uint64_t now = 0;
  std::uint64_t reference_time = 0;
  std::optional<std::uint32_t> confirmed_round;
  std::optional<double> temperature_range;
  static auto json_record() {
    using S = AnomalyStep;
    return json::record<S>("explain_vav_round_anomaly", json::field("rounds", &S::rounds),
                           json::field("model", &S::model), json::field("ranges", &S::ranges),
                           json::field("now", &S::now),
                           json::field("reference_time", &S::reference_time),
                           json::optional_field("confirmed_round", &S::confirmed_round),
                           json::optional_field("temperature_range", &S::temperature_range));
  }
};

struct CalibrationStep {
  vav::SensorBaselineReport safe_baseline;
  std::vector<vav::BaselineAttemptHistoryEntry> attempts;
  static auto json_record() {
    using S = CalibrationStep;
    return json::record<S>("vav_load_calibration", json::field("safe_baseline", &S::safe_baseline),
                           json::field("attempts", &S::attempts));
  }
};

json::Value quality_refusal(const std::string& message) {
  return json::Value::object({{"error", message}});
}

json::Value report_or_null(const std::optional<vav::IntelVavQualityReport>& report) {
  return report ? json::encode(*report) : json::Value();
}

}  // namespace

Result<json::Value> drive_explain_vav_round_anomaly(const json::Value& step) {
  auto input = json::decode<AnomalyStep>(step);
  if (!input) return std::unexpected(input.error());
  return json::encode(vav::explain_vav_round_anomaly(
      input->rounds, input->model, input->ranges, input->now, input->reference_time,
      input->confirmed_round, input->temperature_range));
}

Result<json::Value> drive_quality_diagnostics(const json::Value& step) {
  const json::Value* value = step.find("value");
  if (value == nullptr) return fail("缺少 value");
  auto read = vav::read_quality_diagnostics(*value);
  if (!read) return quality_refusal(read.error().message);
  return json::Value::object({{"pretty", vav::quality_diagnostics_pretty(*read)},
                              {"compact", vav::quality_diagnostics_compact(*read)}});
}

Result<json::Value> drive_write_vav_quality_report(TuningDrive& drive, const json::Value& step) {
  const json::Value* report = step.find("report");
  if (report == nullptr) return fail("缺少 report");
  auto decoded = json::decode<vav::IntelVavQualityReport>(*report);
  if (!decoded) return std::unexpected(decoded.error());
  auto written = vav::write_vav_quality_report(drive.writer, drive.platform.environment, *decoded);
  if (!written) return quality_refusal(written.error().message);
  return json::Value();
}

Result<json::Value> drive_read_vav_quality_report(TuningDrive& drive, const json::Value&) {
  return report_or_null(
      vav::read_vav_quality_report(drive.platform.environment, drive.platform.files));
}

Result<json::Value> drive_load_recent_vav_quality_report(TuningDrive& drive, const json::Value&) {
  return report_or_null(vav::load_recent_vav_quality_report(drive.platform));
}

Result<json::Value> drive_vav_load_calibration(TuningDrive& drive, const json::Value& step) {
  auto input = json::decode<CalibrationStep>(step);
  if (!input) return std::unexpected(input.error());
  auto inventory = tuning::collect_platform_baseline(drive.platform);
  if (!inventory) return std::unexpected(inventory.error());
  auto selection = vav::vav_load_calibration(drive.writer, drive.platform, input->safe_baseline,
                                             input->attempts, *inventory);
  if (!selection) return quality_refusal(selection.error().message);
  return json::encode(*selection);
}

Result<json::Value> drive_benefit_validation_plan(const json::Value& step) {
  const json::Value* plan = step.find("plan");
  if (plan == nullptr) return fail("缺少 plan");
  auto decoded = json::decode<vav::VavBenefitValidationPlan>(*plan);
  if (!decoded) return std::unexpected(decoded.error());
  return json::Value(json::write_compact(vav::serialize_vav_benefit_validation_plan(*decoded)));
}

}  // namespace kova::testing

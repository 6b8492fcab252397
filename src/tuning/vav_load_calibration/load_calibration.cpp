#include "tuning/vav_load_calibration/load_calibration.h"

#include <cmath>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {
namespace {

constexpr double kStoredPowerCorrelationFloor = 0.95;
constexpr double kStoredTemperatureCorrelationFloor = 0.85;
constexpr std::size_t kCalibrationRounds = 5;

// The eight conditions a safe baseline or a history entry meets before its rounds
// are fitted: a clean, load-normalized pass of exactly five rounds.
template <class Baseline>
bool calibration_source_qualifies(const Baseline& b) {
  return b.ready_for_hardware_tuning && b.quality_status == BaselineQualityStatus::passed &&
         b.repeatability.load_normalized && b.successful_rounds == kCalibrationRounds &&
         b.rounds.size() == kCalibrationRounds && b.fault_delta.reliable &&
         b.fault_delta.whea_errors == 0 && b.fault_delta.unexpected_shutdowns == 0;
}

bool calibration_fit_finite(const LinearFit& fit) {
  return std::isfinite(fit.slope) && std::isfinite(fit.intercept) &&
         std::isfinite(fit.correlation) && std::isfinite(fit.residual_range);
}

bool stored_model_acceptable(const LoadReferenceModel& m) {
  return calibration_fit_finite(m.power_by_utility) &&
         calibration_fit_finite(m.temperature_by_power) && std::isfinite(m.power_range_limit_w) &&
         std::isfinite(m.temperature_range_limit_c) &&
         std::isfinite(m.effective_clock_range_limit_mhz) &&
         m.power_by_utility.correlation >= kStoredPowerCorrelationFloor &&
         m.temperature_by_power.correlation >= kStoredTemperatureCorrelationFloor &&
         m.power_range_limit_w > 0 && m.temperature_range_limit_c > 0 &&
         m.effective_clock_range_limit_mhz > 0;
}

}  // namespace

Result<std::string> vav_load_calibration_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kVavLoadCalibrationFile);
}

std::optional<StoredLoadCalibration> parse_stored_load_calibration(std::string_view text,
                                                                   std::string_view hardware_key,
                                                                   std::uint64_t now_unix_ms) {
  auto stored = json::decode_text<StoredLoadCalibration>(text);
  if (!stored) return std::nullopt;
  const bool accepted = stored->schema_version == kStoredLoadCalibrationSchema &&
                        stored->hardware_key == hardware_key &&
                        stored->source_baseline_started_at_unix_ms <= now_unix_ms &&
                        stored->acquired_at_unix_ms <= now_unix_ms &&
                        stored->last_validated_at_unix_ms <= now_unix_ms &&
                        stored_model_acceptable(stored->model);
  if (!accepted) return std::nullopt;
  return std::move(*stored);
}

std::optional<StoredLoadCalibration> read_stored_load_calibration(
    platform::Environment& environment, platform::FileSystem& files,
    const PlatformBaseline& inventory, std::uint64_t now_unix_ms) {
  auto path = vav_load_calibration_path(environment);
  if (!path) return std::nullopt;
  auto text = files.read_file(*path);
  if (!text) return std::nullopt;
  return parse_stored_load_calibration(*text, vav_hardware_key(inventory), now_unix_ms);
}

std::vector<LoadCalibrationCandidate> migrate_normalized_history(
    const std::vector<BaselineAttemptHistoryEntry>& entries) {
  std::vector<LoadCalibrationCandidate> out;
  for (const BaselineAttemptHistoryEntry& entry : entries) {
    if (!calibration_source_qualifies(entry)) continue;
    if (auto model = fit_load_reference_model(entry))
      out.push_back({kCalibrationFromHistory, *model, entry.started_at_unix_ms});
  }
  return out;
}

std::vector<LoadCalibrationCandidate> collect_load_calibration_candidates(
    platform::Environment& environment, platform::FileSystem& files,
    const SensorBaselineReport& safe_baseline,
    const std::vector<BaselineAttemptHistoryEntry>& history, const PlatformBaseline& inventory,
    std::uint64_t now_unix_ms) {
  std::vector<LoadCalibrationCandidate> out;
  if (calibration_source_qualifies(safe_baseline)) {
    if (auto model = fit_load_reference_model(safe_baseline))
      out.push_back({kCalibrationFromCurrentBaseline, *model, safe_baseline.started_at_unix_ms});
  }
  if (auto stored = read_stored_load_calibration(environment, files, inventory, now_unix_ms))
    out.push_back(
        {kCalibrationFromStoredModel, stored->model, stored->source_baseline_started_at_unix_ms});
  for (LoadCalibrationCandidate& migrated : migrate_normalized_history(history))
    out.push_back(std::move(migrated));
  return out;
}

Result<ReferenceGateResult> revalidate_load_calibration_candidate(
    const LoadCalibrationCandidate& candidate, const SensorBaselineReport& safe_baseline) {
  ReferenceGateResult gate = reference_gate_for_baseline(candidate.model, safe_baseline);
  if (!gate.passed) return fail(candidate.source + "：" + gate.summary);
  return gate;
}

Result<void> store_load_calibration(storage::AtomicWriter& writer,
                                    platform::Environment& environment, platform::FileSystem& files,
                                    const LoadCalibrationCandidate& candidate,
                                    const PlatformBaseline& inventory, std::uint64_t now_unix_ms) {
  auto path = vav_load_calibration_path(environment);
  if (!path) return fail(path.error());
  const auto folder = platform::paths::parent(*path);
  if (!folder || folder->empty()) return fail(kVavLoadCalibrationFolderInvalid);

  StoredLoadCalibration document;
  document.hardware_key = vav_hardware_key(inventory);
  document.source_baseline_started_at_unix_ms = candidate.source_baseline_started_at_unix_ms;
  document.acquired_at_unix_ms = now_unix_ms;
  const auto earlier = read_stored_load_calibration(environment, files, inventory, now_unix_ms);
  if (earlier &&
      earlier->source_baseline_started_at_unix_ms == candidate.source_baseline_started_at_unix_ms)
    document.acquired_at_unix_ms = earlier->acquired_at_unix_ms;
  document.last_validated_at_unix_ms = now_unix_ms;
  document.model = candidate.model;
  return writer.write_text(*path, json::to_pretty(document));
}

Result<LoadCalibrationSelection> vav_load_calibration(
    storage::AtomicWriter& writer, platform::Platform& platform,
    const SensorBaselineReport& safe_baseline,
    const std::vector<BaselineAttemptHistoryEntry>& history, const PlatformBaseline& inventory) {
  const std::uint64_t now = unix_time_ms(platform.clock);
  const std::vector<LoadCalibrationCandidate> candidates = collect_load_calibration_candidates(
      platform.environment, platform.files, safe_baseline, history, inventory, now);
  if (candidates.empty()) return fail(kVavNoLoadCalibrationModel);
  std::string reasons;
  for (const LoadCalibrationCandidate& candidate : candidates) {
    auto gate = revalidate_load_calibration_candidate(candidate, safe_baseline);
    if (!gate) {
      if (!reasons.empty()) reasons += "；";
      reasons += gate.error().message;
      continue;
    }
    auto stored = store_load_calibration(writer, platform.environment, platform.files, candidate,
                                         inventory, now);
    if (!stored) return fail(stored.error());
    return LoadCalibrationSelection{std::move(*gate), candidate};
  }
  return fail(kVavLoadCalibrationsFailedPrefix + reasons);
}

}  // namespace kova::tuning::vav

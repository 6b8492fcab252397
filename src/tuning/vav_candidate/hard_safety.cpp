#include "tuning/vav_candidate/hard_safety.h"

#include <algorithm>

namespace kova::tuning::vav {
namespace {

bool round_is_clean(const SensorBaselineRound& round) {
  const SensorCollectionReport& report = round.report;
  const workload::WorkloadReport& load = round.workload;
  const bool ended = load.status == workload::WorkloadStatus::Completed ||
                     load.status == workload::WorkloadStatus::Cancelled;
  return report.error_count == 0 && !report.stop_reason && report.ready_for_hardware_tuning &&
         !load.error && load.completed_workers == load.requested_workers &&
         load.memory_mismatches == 0 && load.checksum_mismatches == 0 && ended;
}

}  // namespace

bool vav_hard_safety_check(const SensorBaselineReport& run, std::uint32_t round_count) {
  if (run.successful_rounds != round_count || run.config.rounds != round_count ||
      run.rounds.size() != round_count)
    return false;
  if (run.warmup.stop_reason) return false;
  if (!run.peak_temperature_c || !(run.thermal_limit_c > *run.peak_temperature_c)) return false;
  const FaultDelta& faults = run.fault_delta;
  if (!faults.reliable || faults.whea_errors != 0 || faults.unexpected_shutdowns != 0) return false;
  return std::all_of(run.rounds.begin(), run.rounds.end(), round_is_clean);
}

}  // namespace kova::tuning::vav

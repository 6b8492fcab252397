#pragma once
// One entry of the baseline attempt history as the Vav load calibration reads it: the
// attempt's verdict, its fault delta and repeatability, and its rounds reduced to
// their stored diagnostics. The load reference fit can be taken from those rounds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "tuning/fault_evidence.h"
#include "tuning/vav_rounds/candidate_round_diagnostic.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav {

inline constexpr const char* kBaselineAttemptHistoryFile = "baseline-attempt-history.json";

struct BaselineAttemptHistoryEntry {
  std::uint32_t schema_version = 0;
  std::string hardware_key;
  std::uint64_t recorded_at_unix_ms = 0;
  std::uint64_t started_at_unix_ms = 0;
  bool ready_for_hardware_tuning = false;
  BaselineQualityStatus quality_status = BaselineQualityStatus::failed;
  std::uint32_t successful_rounds = 0;
  std::vector<BaselineRoundDiagnostic> rounds;  // capture order
  FaultDelta fault_delta;
  SensorBaselineRepeatability repeatability;
  std::vector<std::string> issues;

  bool operator==(const BaselineAttemptHistoryEntry&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = BaselineAttemptHistoryEntry;
    return record<S>("BaselineAttemptHistoryEntry", field("schema_version", &S::schema_version),
                     field("hardware_key", &S::hardware_key),
                     field("recorded_at_unix_ms", &S::recorded_at_unix_ms),
                     field("started_at_unix_ms", &S::started_at_unix_ms),
                     field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning),
                     field("quality_status", &S::quality_status),
                     field("successful_rounds", &S::successful_rounds), field("rounds", &S::rounds),
                     field("fault_delta", &S::fault_delta),
                     field("repeatability", &S::repeatability), field("issues", &S::issues));
  }
};

// The fit over the stored rounds' utility, package power and temperature quantiles,
// under the same rules as the fit over a baseline report's readings.
std::optional<LoadReferenceModel> fit_load_reference_model(
    const BaselineAttemptHistoryEntry& entry);

}  // namespace kova::tuning::vav

#pragma once
// The Vav write-side steps of the tuning stand-in, on the machine of KOVA_SIM_ROOT
// (its virtual clock makes the holds and the rounds instant). A "safe_baseline" is a
// SensorBaselineReport the latest safe baseline lookup answers, or {"error": text} it
// fails with; a "source" is a scripted round source (drive_round_script.h).
//   {"op":"probe_vav_write","safe_baseline":B,"die_during_hold":D?}
//       → the VavWriteProbeResult, or {"error": text}; die_during_hold ends the
//         process with code 86 while the target is in force
//   {"op":"vav_write_probe_target","code":C}        → the target code, or null
//   {"op":"evaluate_vav_candidate","candidate":C,"duration_ms":D,"interval_ms":I,
//    "safe_baseline":B,"source":S,"die_during_hold":K?}
//       → the IntelVavCandidateReport, or {"error": text}
//   {"op":"evaluate_vav_quality","safe_baseline":B,"source":S}
//       → the IntelVavQualityReport (also written), or {"error": text}
//   {"op":"is_adjacent_vav_candidate","current":C,"candidate":N,"time_unit_seconds":U}
//       → {"adjacent": bool}
//   {"op":"plan_vav2_observation","vav2_window_state":T,"vav2_observation_seconds":S,
//    "vav2_encoded":E,"vav2_seconds":W}            → the Vav2ObservationPlan
//   {"op":"load_vav_candidate_history"}             → the counted entries (machine's key)
//   {"op":"append_vav_candidate_history","entry":E} → null, or {"error": text}
#include "core/result.h"
#include "json/value.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> drive_probe_vav_write(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_vav_write_probe_target(const json::Value& step);
Result<json::Value> drive_evaluate_vav_candidate(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_evaluate_vav_quality(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_is_adjacent_vav_candidate(const json::Value& step);
Result<json::Value> drive_plan_vav2_observation(const json::Value& step);
Result<json::Value> drive_load_vav_candidate_history(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_append_vav_candidate_history(TuningDrive& drive,
                                                       const json::Value& step);

}  // namespace kova::testing

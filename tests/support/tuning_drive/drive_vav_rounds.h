#pragma once
// The Vav round steps of the tuning stand-in; records in their JSON forms:
//   {"op":"vav_round_series","rounds":[SensorBaselineRound...]}
//       → {"temperature","package_power","effective_clock","utility"}
//   {"op":"reference_gate","model":M,"utility":[..],"power":[..],"temperature":[..],
//    "clock":[..]}                                   → the ReferenceGateResult
//   {"op":"fit_load_reference_model","baseline":SensorBaselineReport} → the model, or null
//   {"op":"vav_temperature_single_anomaly","rounds":[..],"model":M} → {"flag"}
//   {"op":"vav_load_single_anomaly","rounds":[..],"model":M}        → {"flag","position"}
//   {"op":"decide_vav_round_confirmation"|"decide_vav_candidate_confirmation",
//    "model":M,"report":SensorBaselineReport}       → the VavRoundConfirmation
//   {"op":"classify_thermal_trend","report":SensorCollectionReport} → the ThermalTrace
//   {"op":"candidate_round_diagnostic","value":V}  → V read and written back, or
//                                                     {"error": text}
//   {"op":"vav_hardware_key"}                      → the key of the machine's inventory
//   {"op":"run_vav_quality_rounds"|"run_candidate_rounds","plan":SensorBaselineConfig,
//    "model":M,"deadline_after_rounds_ms":N?,"source":{"warmup":ThermalWarmupReport,
//    "rounds":[SensorBaselineRound...],"summary":{report fields}}}
//                                                  → the SensorBaselineReport, or
//                                                     {"error": text}
//     On a clock of its own: each round takes the plan's duration, and the candidate's
//     deadline lies N ms after the planned rounds.
// A null series entry is an absent value.
#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

Result<json::Value> drive_vav_round_series(const json::Value& step);
Result<json::Value> drive_reference_gate(const json::Value& step);
Result<json::Value> drive_fit_load_reference_model(const json::Value& step);
Result<json::Value> drive_vav_temperature_single_anomaly(const json::Value& step);
Result<json::Value> drive_vav_load_single_anomaly(const json::Value& step);
Result<json::Value> drive_decide_vav_round_confirmation(const json::Value& step);
Result<json::Value> drive_decide_vav_candidate_confirmation(const json::Value& step);
Result<json::Value> drive_classify_thermal_trend(const json::Value& step);
Result<json::Value> drive_candidate_round_diagnostic(const json::Value& step);
Result<json::Value> drive_run_vav_quality_rounds(const json::Value& step);
Result<json::Value> drive_run_candidate_rounds(const json::Value& step);
Result<json::Value> drive_vav_hardware_key(platform::Platform& platform, const json::Value& step);

}  // namespace kova::testing

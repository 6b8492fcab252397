#pragma once
// The Vav quality steps of the tuning stand-in; records in their JSON forms:
//   {"op":"explain_vav_round_anomaly","rounds":[SensorBaselineRound...],"model":M,
//    "ranges":{"power_residual_range_w","temperature_residual_range_c",
//    "effective_clock_range_mhz"},"now":ms,"reference_time":ms,"confirmed_round":N?,
//    "temperature_range":T?}                       → the IntelVavQualityDiagnostics
//   {"op":"quality_diagnostics","value":V}         → {"pretty","compact"} texts of V
//                                                     read back, or {"error": text}
//   {"op":"write_vav_quality_report","report":R}   → null, or {"error": text}
//   {"op":"read_vav_quality_report"}               → the stored report, or null
//   {"op":"load_recent_vav_quality_report"}        → the report the two-hour gate
//                                                     admits on the machine clock, or null
//   {"op":"vav_load_calibration","safe_baseline":SensorBaselineReport,
//    "attempts":[BaselineAttemptHistoryEntry...]}  → {"revalidation","candidate"}, or
//                                                     {"error": text}
//     (the machine's inventory and clock)
//   {"op":"benefit_validation_plan","plan":P}      → P's compact text
#include "core/result.h"
#include "json/value.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> drive_explain_vav_round_anomaly(const json::Value& step);
Result<json::Value> drive_quality_diagnostics(const json::Value& step);
Result<json::Value> drive_write_vav_quality_report(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_read_vav_quality_report(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_load_recent_vav_quality_report(TuningDrive& drive,
                                                         const json::Value& step);
Result<json::Value> drive_vav_load_calibration(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_benefit_validation_plan(const json::Value& step);

}  // namespace kova::testing

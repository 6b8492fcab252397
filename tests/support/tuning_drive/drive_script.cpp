#include "support/tuning_drive/drive_script.h"

#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "support/tuning_drive/drive_files.h"
#include "support/tuning_drive/drive_register_journals.h"
#include "support/tuning_drive/drive_search.h"
#include "support/tuning_drive/drive_session.h"
#include "support/tuning_drive/drive_statistics.h"
#include "support/tuning_drive/drive_vav_game.h"
#include "support/tuning_drive/drive_voltage.h"
#include "support/tuning_drive/drive_vav_quality.h"
#include "support/tuning_drive/drive_vav_rounds.h"
#include "support/tuning_drive/drive_vav_write.h"

namespace kova::testing {
namespace {

using StepRun = std::function<Result<json::Value>(TuningDrive&, const json::Value&)>;

struct DriveOp {
  std::string_view name;
  StepRun run;
};

StepRun pure(Result<json::Value> (*op)(const json::Value&)) {
  return [op](TuningDrive&, const json::Value& step) { return op(step); };
}

StepRun on_platform(Result<json::Value> (*op)(platform::Platform&, const json::Value&)) {
  return [op](TuningDrive& drive, const json::Value& step) { return op(drive.platform, step); };
}

std::vector<DriveOp> drive_ops() {
  return {
      {"fit_linear_model", pure(drive_fit_linear_model)},
      {"finite_median", pure(drive_finite_median)},
      {"robust_spread", pure(drive_robust_spread)},
      {"protected_game_session", on_platform(drive_protected_game_session)},
      {"hardware_tuning_file_path", on_platform(drive_hardware_tuning_file_path)},
      {"unix_time_ms", on_platform(drive_unix_time_ms)},
      {"platform_recommendations", pure(drive_platform_recommendations)},
      {"search_resume", pure(drive_search_resume)},
      {"live_session_report", pure(drive_live_session_report)},
      {"recover_vav_game_session", drive_recover_vav_game_session},
      {"replay_vav_journals", drive_replay_vav_journals},
      {"recover_power_limit_probe_journal", drive_recover_power_limit_probe_journal},
      {"vav_transaction", drive_vav_transaction},
      {"restore_pl1_original", drive_restore_pl1_original},
      {"restore_pl2_original", drive_restore_pl2_original},
      {"voltage_cancel_status", drive_voltage_cancel_status},
      {"read_power_limit_capability", drive_read_power_limit_capability},
      {"probe_pl1_pl2_linkage", drive_probe_pl1_pl2_linkage},
      {"voltage_journal_pending", on_platform(drive_voltage_journal_pending)},
      {"recover_voltage_journal", on_platform(drive_recover_voltage_journal)},
      {"read_voltage_offsets", on_platform(drive_read_voltage_offsets)},
      {"voltage_transaction", drive_voltage_transaction},
      {"vav_round_series", pure(drive_vav_round_series)},
      {"reference_gate", pure(drive_reference_gate)},
      {"fit_load_reference_model", pure(drive_fit_load_reference_model)},
      {"vav_temperature_single_anomaly", pure(drive_vav_temperature_single_anomaly)},
      {"vav_load_single_anomaly", pure(drive_vav_load_single_anomaly)},
      {"decide_vav_round_confirmation", pure(drive_decide_vav_round_confirmation)},
      {"decide_vav_candidate_confirmation", pure(drive_decide_vav_candidate_confirmation)},
      {"classify_thermal_trend", pure(drive_classify_thermal_trend)},
      {"candidate_round_diagnostic", pure(drive_candidate_round_diagnostic)},
      {"vav_hardware_key", on_platform(drive_vav_hardware_key)},
      {"vav_game_session", drive_vav_game_session},
      {"verify_vav_write_channel", drive_verify_vav_write_channel},
      {"record_vav_write_channel", drive_record_vav_write_channel},
      {"run_vav_quality_rounds", pure(drive_run_vav_quality_rounds)},
      {"run_candidate_rounds", pure(drive_run_candidate_rounds)},
      {"explain_vav_round_anomaly", pure(drive_explain_vav_round_anomaly)},
      {"quality_diagnostics", pure(drive_quality_diagnostics)},
      {"write_vav_quality_report", drive_write_vav_quality_report},
      {"read_vav_quality_report", drive_read_vav_quality_report},
      {"load_recent_vav_quality_report", drive_load_recent_vav_quality_report},
      {"vav_load_calibration", drive_vav_load_calibration},
      {"benefit_validation_plan", pure(drive_benefit_validation_plan)},
      {"probe_vav_write", drive_probe_vav_write},
      {"vav_write_probe_target", pure(drive_vav_write_probe_target)},
      {"evaluate_vav_candidate", drive_evaluate_vav_candidate},
      {"evaluate_vav_quality", drive_evaluate_vav_quality},
      {"is_adjacent_vav_candidate", pure(drive_is_adjacent_vav_candidate)},
      {"plan_vav2_observation", pure(drive_plan_vav2_observation)},
      {"load_vav_candidate_history", drive_load_vav_candidate_history},
      {"append_vav_candidate_history", drive_append_vav_candidate_history},
  };
}

}  // namespace

Result<json::Value> run_tuning_drive_script(TuningDrive& drive, const json::Value& script) {
  if (!script.is_array()) return fail("脚本必须是步骤数组");
  const std::vector<DriveOp> ops = drive_ops();
  json::Value answers = json::Value::array();
  for (const json::Value& step : *script.as_array()) {
    const json::Value* op = step.find("op");
    const std::string name = op != nullptr && op->as_string() ? *op->as_string() : "";
    const DriveOp* found = nullptr;
    for (const DriveOp& candidate : ops) {
      if (candidate.name == name) found = &candidate;
    }
    if (found == nullptr) return fail("未知的步骤 \"" + name + "\"");
    auto answer = found->run(drive, step);
    if (!answer) return fail(name + ": " + answer.error().message);
    answers.as_array()->push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace kova::testing

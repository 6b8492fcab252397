#include "support/tuning_drive/drive_script.h"

#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "support/tuning_drive/drive_files.h"
#include "support/tuning_drive/drive_search.h"
#include "support/tuning_drive/drive_session.h"
#include "support/tuning_drive/drive_statistics.h"
#include "support/tuning_drive/drive_voltage.h"

namespace kova::testing {
namespace {

using StepRun = std::function<Result<json::Value>(platform::Platform&, const json::Value&)>;

struct DriveOp {
  std::string_view name;
  StepRun run;
};

StepRun pure(Result<json::Value> (*op)(const json::Value&)) {
  return [op](platform::Platform&, const json::Value& step) { return op(step); };
}

std::vector<DriveOp> drive_ops() {
  return {
      {"fit_linear_model", pure(drive_fit_linear_model)},
      {"finite_median", pure(drive_finite_median)},
      {"robust_spread", pure(drive_robust_spread)},
      {"protected_game_session", drive_protected_game_session},
      {"hardware_tuning_file_path", drive_hardware_tuning_file_path},
      {"unix_time_ms", drive_unix_time_ms},
      {"platform_recommendations", pure(drive_platform_recommendations)},
      {"search_resume", pure(drive_search_resume)},
      {"live_session_report", pure(drive_live_session_report)},
      {"voltage_journal_pending", drive_voltage_journal_pending},
      {"recover_voltage_journal", drive_recover_voltage_journal},
      {"read_voltage_offsets", drive_read_voltage_offsets},
  };
}

}  // namespace

Result<json::Value> run_tuning_drive_script(platform::Platform& platform,
                                            const json::Value& script) {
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
    auto answer = found->run(platform, step);
    if (!answer) return fail(name + ": " + answer.error().message);
    answers.as_array()->push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace kova::testing

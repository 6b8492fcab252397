#include "support/tuning_drive/drive_vav_write.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/tuning_drive/drive_round_script.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_candidate/candidate_evaluation.h"
#include "tuning/vav_candidate/work_context.h"
#include "tuning/vav_candidate_history/candidate_history.h"
#include "tuning/vav_observation/observation_plan.h"
#include "tuning/vav_observation/quality_observation.h"
#include "tuning/vav_write_probe/write_probe.h"

namespace kova::testing {
namespace {

namespace vav = tuning::vav;

json::Value refusal(const Error& error) { return json::Value::object({{"error", error.message}}); }

// The step's "safe_baseline" as the lookup answers it, whatever the age asked for.
Result<vav::LatestSafeBaseline> scripted_safe_baseline(const json::Value& step) {
  const json::Value* given = step.find("safe_baseline");
  if (given == nullptr) return fail("缺少 safe_baseline");
  if (const json::Value* error = given->find("error"); error != nullptr && error->as_string()) {
    const std::string message = *error->as_string();
    return vav::LatestSafeBaseline(
        [message](std::uint64_t) -> Result<vav::SensorBaselineReport> { return fail(message); });
  }
  auto report = json::decode<vav::SensorBaselineReport>(*given);
  if (!report) return std::unexpected(report.error());
  return vav::LatestSafeBaseline(
      [report = *report](std::uint64_t) -> Result<vav::SensorBaselineReport> { return report; });
}

Result<vav::VavWorkContext> work_context(TuningDrive& drive, const json::Value& step) {
  auto safe_baseline = scripted_safe_baseline(step);
  if (!safe_baseline) return std::unexpected(safe_baseline.error());
  vav::VavWorkContext context{drive.platform, drive.writer, drive.lock, std::move(*safe_baseline),
                              {}};
  const json::Value* die = step.find("die_during_hold");
  if (die != nullptr && die->as_bool().value_or(false))
    context.during_hold = [] { std::_Exit(platform::sim::kCrashExitCode); };
  return context;
}

struct CandidateStep {
  std::uint32_t candidate = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t interval_ms = 0;
  VavScriptSource source;
  static auto json_record() {
    using S = CandidateStep;
    return json::record<S>("evaluate_vav_candidate", json::field("candidate", &S::candidate),
                           json::field("duration_ms", &S::duration_ms),
                           json::field("interval_ms", &S::interval_ms),
                           json::field("source", &S::source));
  }
};

struct AdjacencyStep {
  std::uint32_t current = 0;
  std::uint32_t candidate = 0;
  double time_unit_seconds = 0;
  static auto json_record() {
    using S = AdjacencyStep;
    return json::record<S>("is_adjacent_vav_candidate", json::field("current", &S::current),
                           json::field("candidate", &S::candidate),
                           json::field("time_unit_seconds", &S::time_unit_seconds));
  }
};

struct PlanStep {
  std::string vav2_window_state;
  std::uint32_t vav2_observation_seconds = 0;
  std::uint8_t vav2_encoded = 0;
  double vav2_seconds = 0;
  static auto json_record() {
    using S = PlanStep;
    return json::record<S>("plan_vav2_observation",
                           json::field("vav2_window_state", &S::vav2_window_state),
                           json::field("vav2_observation_seconds", &S::vav2_observation_seconds),
                           json::field("vav2_encoded", &S::vav2_encoded),
                           json::field("vav2_seconds", &S::vav2_seconds));
  }
};

template <class T>
json::Value answer(const Result<T>& done) {
  return done ? json::encode(*done) : refusal(done.error());
}

Result<tuning::PlatformBaseline> machine_inventory(TuningDrive& drive) {
  return tuning::collect_platform_baseline(drive.platform);
}

}  // namespace

Result<json::Value> drive_probe_vav_write(TuningDrive& drive, const json::Value& step) {
  auto context = work_context(drive, step);
  if (!context) return std::unexpected(context.error());
  return answer(vav::probe_vav_write(*context));
}

Result<json::Value> drive_vav_write_probe_target(const json::Value& step) {
  const json::Value* code = step.find("code");
  if (code == nullptr || !code->as_u64()) return fail("缺少 code");
  const auto target = vav::vav_write_probe_target(static_cast<std::uint8_t>(*code->as_u64()));
  return target ? json::Value(std::uint64_t{*target}) : json::Value();
}

Result<json::Value> drive_evaluate_vav_candidate(TuningDrive& drive, const json::Value& step) {
  auto input = json::decode<CandidateStep>(step);
  if (!input) return std::unexpected(input.error());
  auto context = work_context(drive, step);
  if (!context) return std::unexpected(context.error());
  VavScriptedSource source(input->source, drive.platform.clock);
  // A byte above 0x7F reaches the adjacency rule as it is; wider numbers are refused.
  if (input->candidate > 0xFF) return fail("candidate 超出 u8");
  return answer(vav::evaluate_vav_candidate(*context, source,
                                            static_cast<std::uint8_t>(input->candidate),
                                            input->duration_ms, input->interval_ms));
}

Result<json::Value> drive_evaluate_vav_quality(TuningDrive& drive, const json::Value& step) {
  const json::Value* script = step.find("source");
  if (script == nullptr) return fail("缺少 source");
  auto scripted = json::decode<VavScriptSource>(*script);
  if (!scripted) return std::unexpected(scripted.error());
  auto context = work_context(drive, step);
  if (!context) return std::unexpected(context.error());
  VavScriptedSource source(*scripted, drive.platform.clock);
  return answer(vav::evaluate_vav_quality(*context, source));
}

Result<json::Value> drive_is_adjacent_vav_candidate(const json::Value& step) {
  auto input = json::decode<AdjacencyStep>(step);
  if (!input) return std::unexpected(input.error());
  if (input->current > 0xFF || input->candidate > 0xFF) return fail("编码超出 u8");
  return json::Value::object(
      {{"adjacent", vav::is_adjacent_vav_candidate(static_cast<std::uint8_t>(input->current),
                                                   static_cast<std::uint8_t>(input->candidate),
                                                   input->time_unit_seconds)}});
}

Result<json::Value> drive_plan_vav2_observation(const json::Value& step) {
  auto input = json::decode<PlanStep>(step);
  if (!input) return std::unexpected(input.error());
  tuning::power_limit::PackagePowerLimitReadback readback;
  readback.vav2_window_state = input->vav2_window_state;
  readback.vav2_observation_seconds = input->vav2_observation_seconds;
  readback.vav2_encoded = input->vav2_encoded;
  readback.vav2_seconds = input->vav2_seconds;
  return json::encode(vav::plan_vav2_observation(readback));
}

Result<json::Value> drive_load_vav_candidate_history(TuningDrive& drive, const json::Value&) {
  auto inventory = machine_inventory(drive);
  if (!inventory) return std::unexpected(inventory.error());
  return json::encode(vav::load_vav_candidate_history(drive.platform, *inventory));
}

Result<json::Value> drive_append_vav_candidate_history(TuningDrive& drive,
                                                       const json::Value& step) {
  const json::Value* entry = step.find("entry");
  if (entry == nullptr) return fail("缺少 entry");
  auto decoded = json::decode<vav::IntelVavCandidateHistoryEntry>(*entry);
  if (!decoded) return std::unexpected(decoded.error());
  auto inventory = machine_inventory(drive);
  if (!inventory) return std::unexpected(inventory.error());
  auto appended =
      vav::append_vav_candidate_history(drive.platform, drive.writer, *decoded, *inventory);
  return appended ? json::Value() : refusal(appended.error());
}

}  // namespace kova::testing

#include "support/tuning_drive/drive_vav_rounds.h"

#include "support/tuning_drive/drive_round_script.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/sim/timing/manual_clock.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_rounds/candidate_round_diagnostic.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"
#include "tuning/vav_rounds/thermal_trace.h"
#include "tuning/vav_rounds/vav_collection.h"
#include "tuning/vav_rounds/vav_hardware_key.h"
#include "tuning/vav_rounds/vav_quality_gate.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::testing {
namespace {

namespace vav = tuning::vav;

struct VavRoundsStep {
  std::vector<vav::SensorBaselineRound> rounds;
  std::optional<vav::LoadReferenceModel> model;
  static auto json_record() {
    using S = VavRoundsStep;
    return json::record<S>("vav_rounds", json::field("rounds", &S::rounds),
                           json::optional_field("model", &S::model));
  }
};

struct VavGateStep {
  vav::LoadReferenceModel model;
  vav::OptionalSeries utility, power, temperature, clock;
  static auto json_record() {
    using S = VavGateStep;
    return json::record<S>("reference_gate", json::field("model", &S::model),
                           json::field("utility", &S::utility), json::field("power", &S::power),
                           json::field("temperature", &S::temperature),
                           json::field("clock", &S::clock));
  }
};

struct VavDecisionStep {
  vav::LoadReferenceModel model;
  vav::SensorBaselineReport report;
  static auto json_record() {
    using S = VavDecisionStep;
    return json::record<S>("decide", json::field("model", &S::model),
                           json::field("report", &S::report));
  }
};

struct VavCollectionStep {
  vav::SensorBaselineConfig plan;
  vav::LoadReferenceModel model;
  std::optional<std::uint64_t> deadline_after_rounds_ms;
  VavScriptSource source;
  static auto json_record() {
    using S = VavCollectionStep;
    return json::record<S>(
        "collection", json::field("plan", &S::plan), json::field("model", &S::model),
        json::optional_field("deadline_after_rounds_ms", &S::deadline_after_rounds_ms),
        json::field("source", &S::source));
  }
};

template <class T>
Result<T> vav_step_of(const json::Value& step) {
  auto input = json::decode<T>(step);
  if (!input) return std::unexpected(input.error());
  return std::move(*input);
}

Result<json::Value> drive_vav_collection(const json::Value& step, bool candidate) {
  auto input = vav_step_of<VavCollectionStep>(step);
  if (!input) return std::unexpected(input.error());
  platform::sim::ManualClock clock;
  VavScriptedSource source(input->source, clock);
  std::optional<std::uint64_t> deadline_ns;
  if (input->deadline_after_rounds_ms) {
    constexpr std::uint64_t kNsPerMs = 1'000'000;
    deadline_ns = clock.monotonic_ns() + (input->plan.rounds * input->plan.duration_ms +
                                          *input->deadline_after_rounds_ms) *
                                             kNsPerMs;
  }
  auto report =
      candidate ? vav::run_candidate_rounds(input->plan, input->model, deadline_ns, source, clock)
                : vav::run_vav_quality_rounds(input->plan, input->model, source, clock);
  if (!report) return json::Value::object({{"error", report.error().message}});
  return json::encode_as(*report);
}

}  // namespace

Result<json::Value> drive_vav_round_series(const json::Value& step) {
  auto input = vav_step_of<VavRoundsStep>(step);
  if (!input) return std::unexpected(input.error());
  return json::encode_as(vav::vav_round_series(input->rounds));
}

Result<json::Value> drive_reference_gate(const json::Value& step) {
  auto input = vav_step_of<VavGateStep>(step);
  if (!input) return std::unexpected(input.error());
  return json::encode_as(vav::evaluate_reference_baseline_gate(
      input->model, input->utility, input->power, input->temperature, input->clock));
}

Result<json::Value> drive_fit_load_reference_model(const json::Value& step) {
  const json::Value* baseline = step.find("baseline");
  if (baseline == nullptr) return fail("缺少 baseline");
  auto report = json::decode_as<vav::SensorBaselineReport>(*baseline);
  if (!report) return fail(report.error().message);
  const auto model = vav::fit_load_reference_model(*report);
  return model ? json::encode_as(*model) : json::Value();
}

Result<json::Value> drive_vav_temperature_single_anomaly(const json::Value& step) {
  auto input = vav_step_of<VavRoundsStep>(step);
  if (!input) return std::unexpected(input.error());
  if (!input->model) return fail("缺少 model");
  return json::Value::object(
      {{"flag", vav::vav_temperature_single_anomaly(input->rounds, *input->model)}});
}

Result<json::Value> drive_vav_load_single_anomaly(const json::Value& step) {
  auto input = vav_step_of<VavRoundsStep>(step);
  if (!input) return std::unexpected(input.error());
  if (!input->model) return fail("缺少 model");
  const vav::VavLoadAnomaly anomaly = vav::vav_load_single_anomaly(input->rounds, *input->model);
  return json::Value::object(
      {{"flag", anomaly.flag}, {"position", static_cast<std::uint64_t>(anomaly.position)}});
}

Result<json::Value> drive_decide_vav_round_confirmation(const json::Value& step) {
  auto input = vav_step_of<VavDecisionStep>(step);
  if (!input) return std::unexpected(input.error());
  return json::encode_as(vav::decide_vav_round_confirmation(input->model, input->report));
}

Result<json::Value> drive_decide_vav_candidate_confirmation(const json::Value& step) {
  auto input = vav_step_of<VavDecisionStep>(step);
  if (!input) return std::unexpected(input.error());
  return json::encode_as(vav::decide_vav_candidate_confirmation(input->model, input->report));
}

Result<json::Value> drive_classify_thermal_trend(const json::Value& step) {
  const json::Value* report = step.find("report");
  if (report == nullptr) return fail("缺少 report");
  auto decoded = json::decode_as<vav::SensorCollectionReport>(*report);
  if (!decoded) return fail(decoded.error().message);
  return json::encode_as(vav::classify_thermal_trend(*decoded));
}

Result<json::Value> drive_candidate_round_diagnostic(const json::Value& step) {
  const json::Value* value = step.find("value");
  if (value == nullptr) return fail("缺少 value");
  json::Value wrapped = json::Value::array();
  wrapped.as_array()->push_back(*value);
  auto read = vav::read_candidate_round_diagnostics(wrapped);
  if (!read) return json::Value::object({{"error", read.error().message}});
  return vav::serialize_candidate_round_diagnostic(read->front());
}

Result<json::Value> drive_run_vav_quality_rounds(const json::Value& step) {
  return drive_vav_collection(step, false);
}

Result<json::Value> drive_run_candidate_rounds(const json::Value& step) {
  return drive_vav_collection(step, true);
}

Result<json::Value> drive_vav_hardware_key(platform::Platform& platform, const json::Value&) {
  auto inventory = tuning::collect_platform_baseline(platform);
  if (!inventory) return std::unexpected(inventory.error());
  return json::Value(vav::vav_hardware_key(*inventory));
}

}  // namespace kova::testing

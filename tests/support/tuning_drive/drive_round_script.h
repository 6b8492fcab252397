#pragma once
// A round source that plays back scripted rounds for the Vav steps of the tuning
// stand-in: {"warmup":ThermalWarmupReport,"rounds":[SensorBaselineRound...],
// "summary":{report fields the source fills: successful_rounds, ready_for_hardware_tuning,
// quality_status, repeatability, issues, peak_temperature_c, thermal_limit_c,
// fault_delta}}. Each capture takes the plan's round duration on the
// clock it is given; rounds past the script's end are not captured.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/clock.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"

namespace kova::testing {

// The summary fields a scripted source puts into the report; absent ones stay default.
struct VavScriptSummary {
  std::optional<std::uint32_t> successful_rounds;
  std::optional<bool> ready_for_hardware_tuning;
  std::optional<tuning::vav::BaselineQualityStatus> quality_status;
  std::optional<tuning::vav::SensorBaselineRepeatability> repeatability;
  std::optional<std::vector<std::string>> issues;
  std::optional<double> peak_temperature_c;
  std::optional<double> thermal_limit_c;
  std::optional<tuning::FaultDelta> fault_delta;
  static auto json_record() {
    using S = VavScriptSummary;
    return json::record<S>(
        "summary", json::optional_field("successful_rounds", &S::successful_rounds),
        json::optional_field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning),
        json::optional_field("quality_status", &S::quality_status),
        json::optional_field("repeatability", &S::repeatability),
        json::optional_field("issues", &S::issues),
        json::optional_field("peak_temperature_c", &S::peak_temperature_c),
        json::optional_field("thermal_limit_c", &S::thermal_limit_c),
        json::optional_field("fault_delta", &S::fault_delta));
  }
};

struct VavScriptSource {
  tuning::vav::ThermalWarmupReport warmup;
  std::vector<tuning::vav::SensorBaselineRound> rounds;  // handed out in order, then none
  VavScriptSummary summary;
  static auto json_record() {
    using S = VavScriptSource;
    return json::record<S>("source", json::field("warmup", &S::warmup),
                           json::field("rounds", &S::rounds), json::field("summary", &S::summary));
  }
};

class VavScriptedSource final : public tuning::vav::RoundSource {
 public:
  VavScriptedSource(const VavScriptSource& script, platform::Clock& clock)
      : script_(script), clock_(clock) {}
  Result<tuning::vav::ThermalWarmupReport> warm_up(const tuning::vav::SensorBaselineConfig&) override {
    return script_.warmup;
  }
  Result<std::optional<tuning::vav::SensorBaselineRound>> capture_round(
      std::uint32_t index, const tuning::vav::SensorBaselineConfig& config) override {
    if (index > script_.rounds.size()) return std::optional<tuning::vav::SensorBaselineRound>{};
    clock_.sleep_for(std::chrono::milliseconds(config.duration_ms));
    tuning::vav::SensorBaselineRound round = script_.rounds[index - 1];
    round.index = index;
    return round;
  }
  void summarize(tuning::vav::SensorBaselineReport& report) override {
    const VavScriptSummary& s = script_.summary;
    if (s.successful_rounds) report.successful_rounds = *s.successful_rounds;
    if (s.ready_for_hardware_tuning)
      report.ready_for_hardware_tuning = *s.ready_for_hardware_tuning;
    if (s.quality_status) report.quality_status = *s.quality_status;
    if (s.repeatability) report.repeatability = *s.repeatability;
    if (s.issues) report.issues = *s.issues;
    if (s.peak_temperature_c) report.peak_temperature_c = *s.peak_temperature_c;
    if (s.thermal_limit_c) report.thermal_limit_c = *s.thermal_limit_c;
    if (s.fault_delta) report.fault_delta = *s.fault_delta;
  }

 private:
  const VavScriptSource& script_;
  platform::Clock& clock_;
};

}  // namespace kova::testing

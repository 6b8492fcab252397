#pragma once
// Fixed-load rounds built from their four per-round figures, and one load reference
// model under which power follows utility one to one and the temperature residual
// equals the raw temperature, so a test reads the gate's ranges off its own figures.
#include <optional>
#include <string>
#include <vector>

#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav::round_fixture {

struct RoundFigures {
  std::optional<double> temperature;
  std::optional<double> power;
  std::optional<double> clock;
  std::optional<double> utility;
};

// One reading per round, so each quantile is that reading; a complete round unless
// the caller spoils it.
inline SensorBaselineRound vav_round(const RoundFigures& figures, std::uint32_t index = 1) {
  SensorBaselineRound round;
  round.index = index;
  SensorSnapshot reading;
  reading.cpu_temperature_c = figures.temperature;
  reading.package_power_w = figures.power;
  reading.effective_clock_mhz = figures.clock;
  reading.cpu_utilization_pct = figures.utility;
  round.report.samples.push_back(reading);
  round.report.ready_for_hardware_tuning = true;
  return round;
}

// Rounds at a steady load (utility and power 100, clock 4000 MHz) with these temperatures.
inline std::vector<SensorBaselineRound> vav_rounds_at(const std::vector<double>& temperatures) {
  std::vector<SensorBaselineRound> rounds;
  for (std::size_t i = 0; i < temperatures.size(); ++i)
    rounds.push_back(
        vav_round({temperatures[i], 100.0, 4000.0, 100.0}, static_cast<std::uint32_t>(i + 1)));
  return rounds;
}

inline SensorBaselineReport vav_report_of(std::vector<SensorBaselineRound> rounds) {
  SensorBaselineReport report;
  report.config.rounds = static_cast<std::uint32_t>(rounds.size());
  report.rounds = std::move(rounds);
  return report;
}

// Limits: power 2 W, temperature 3 °C, clock 100 MHz.
inline LoadReferenceModel vav_unit_model() {
  LoadReferenceModel model;
  model.power_by_utility = {1.0, 0.0, 1.0, 0.0};
  model.temperature_by_power = {0.0, 0.0, 1.0, 0.0};
  model.power_range_limit_w = 2.0;
  model.temperature_range_limit_c = 3.0;
  model.effective_clock_range_limit_mhz = 100.0;
  return model;
}

// Five rounds at utility 80..96 % with power 2 W per % (plus `noise`) and the
// temperature a quarter of the power above 40 °C: a clean load-normalized pass with
// limits of 2 W, 3 °C and 100 MHz.
inline SensorBaselineReport clean_load_baseline(std::uint64_t started_at,
                                                const std::vector<double>& noise = {0, 0, 0, 0, 0}) {
  SensorBaselineReport b;
  b.started_at_unix_ms = started_at;
  for (int i = 0; i < 5; ++i) {
    const double u = 80.0 + 4 * i;
    const double p = 2.0 * u + noise[i];
    b.rounds.push_back(vav_round({40.0 + 0.25 * p, p, 4000.0, u}, static_cast<std::uint32_t>(i + 1)));
  }
  b.config.rounds = 5;
  b.successful_rounds = 5;
  b.ready_for_hardware_tuning = true;
  b.quality_status = BaselineQualityStatus::passed;
  b.repeatability.load_normalized = true;
  b.repeatability.package_power_limit_w = 2.0;
  b.repeatability.temperature_limit_c = 3.0;
  b.repeatability.effective_clock_limit_mhz = 100.0;
  b.fault_delta.reliable = true;
  return b;
}

}  // namespace kova::tuning::vav::round_fixture

#include "tuning/vav_rounds/thermal_trace.h"

#include <algorithm>
#include <cstddef>

#include "tuning/tuning_statistics.h"

namespace kova::tuning::vav {
namespace {

std::optional<double> thermal_median_of(const std::vector<const SensorSnapshot*>& readings,
                                        std::optional<double> SensorSnapshot::*metric) {
  std::vector<double> values;
  for (const SensorSnapshot* r : readings)
    if (r->*metric) values.push_back(*(r->*metric));
  return finite_median(std::move(values), 0.5);
}

std::optional<double> thermal_difference(std::optional<double> first,
                                         std::optional<double> second) {
  if (!first || !second) return std::nullopt;
  return *second - *first;
}

}  // namespace

ThermalTrace classify_thermal_trend(const SensorCollectionReport& report) {
  std::vector<const SensorSnapshot*> readings;
  for (const SensorSample& sample : report.samples)
    if (const auto* r = std::get_if<SensorSnapshot>(&sample)) readings.push_back(r);

  ThermalTrace trace;
  std::vector<double> steps;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    const std::uint64_t a = readings[i - 1]->offset_ms;
    const std::uint64_t b = readings[i]->offset_ms;
    const std::uint64_t step = b >= a ? b - a : a - b;
    steps.push_back(static_cast<double>(step));
    trace.maximum_sample_gap_ms = std::max(trace.maximum_sample_gap_ms.value_or(0), step);
  }
  if (const auto median_step = finite_median(steps, 0.5))
    trace.cadence_valid = static_cast<double>(*trace.maximum_sample_gap_ms) <= 2.0 * *median_step;

  if (!readings.empty()) {
    const std::uint64_t start = readings.front()->offset_ms;
    std::vector<std::vector<const SensorSnapshot*>> by_bin;
    for (const SensorSnapshot* r : readings) {
      const std::size_t bin = r->offset_ms >= start ? (r->offset_ms - start) / kThermalBinMs : 0;
      if (by_bin.size() <= bin) by_bin.resize(bin + 1);
      by_bin[bin].push_back(r);
    }
    for (std::size_t bin = 0; bin < by_bin.size(); ++bin) {
      if (by_bin[bin].empty()) continue;
      trace.bins.push_back({start + bin * kThermalBinMs, by_bin[bin].size(),
                            thermal_median_of(by_bin[bin], &SensorSnapshot::cpu_temperature_c),
                            thermal_median_of(by_bin[bin], &SensorSnapshot::package_power_w)});
    }
  }

  std::vector<const SensorSnapshot*> warm;
  for (const SensorSnapshot* r : readings)
    if (r->cpu_temperature_c) warm.push_back(r);
  if (warm.size() < 4) return trace;
  const auto middle = warm.begin() + static_cast<std::ptrdiff_t>(warm.size() / 2);
  const std::vector<const SensorSnapshot*> first(warm.begin(), middle);
  const std::vector<const SensorSnapshot*> second(middle, warm.end());
  trace.first_temperature_median_c = thermal_median_of(first, &SensorSnapshot::cpu_temperature_c);
  trace.second_temperature_median_c = thermal_median_of(second, &SensorSnapshot::cpu_temperature_c);
  trace.first_power_median_w = thermal_median_of(first, &SensorSnapshot::package_power_w);
  trace.second_power_median_w = thermal_median_of(second, &SensorSnapshot::package_power_w);
  trace.temperature_delta_c =
      thermal_difference(trace.first_temperature_median_c, trace.second_temperature_median_c);
  trace.power_delta_w = thermal_difference(trace.first_power_median_w, trace.second_power_median_w);
  if (!trace.temperature_delta_c) return trace;  // NaN temperatures only
  trace.direction = *trace.temperature_delta_c >= kThermalTrendStepC    ? "rising"
                    : *trace.temperature_delta_c <= -kThermalTrendStepC ? "falling"
                                                                        : "flat";
  return trace;
}

}  // namespace kova::tuning::vav

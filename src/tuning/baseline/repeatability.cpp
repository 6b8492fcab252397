#include "tuning/baseline/repeatability.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kova::tuning::baseline {
namespace {

constexpr std::uint64_t kMinimumRuns = 3;
constexpr double kMaximumTemperatureRangeC = 3.0;
constexpr double kMaximumTemperatureCvPct = 3.0;
constexpr double kMaximumClockRatioRange = 0.03;

// Highest minus lowest; 0 for one value, none for none.
std::optional<double> range_of(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *high - *low;
}

// Population coefficient of variation in percent; none for fewer than two values or
// a mean too close to zero to divide by.
std::optional<double> cv_pct_of(const std::vector<double>& values) {
  if (values.size() < 2) return std::nullopt;
  const double n = static_cast<double>(values.size());
  double mean = 0;
  for (double v : values) mean += v;
  mean /= n;
  if (std::abs(mean) <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return 100 * std::sqrt(squares / n) / std::abs(mean);
}

bool at_most(const std::optional<double>& value, double limit) { return value && *value <= limit; }

}  // namespace

BaselineRepeatabilityReport compare_baselines(std::span<const BaselineReport> reports) {
  BaselineRepeatabilityReport out;
  std::vector<double> temperatures, clocks;
  for (const BaselineReport& report : reports) {
    if (report.status != BaselineStatus::valid) continue;
    ++out.accepted_runs;
    if (report.thermal) temperatures.push_back(report.thermal->steady_temperature_median_c);
    if (report.clock_stretching)
      clocks.push_back(report.clock_stretching->median_effective_to_reported_ratio);
  }
  out.temperature_median_range_c = range_of(temperatures);
  out.temperature_median_cv_pct = cv_pct_of(temperatures);
  out.clock_ratio_range = range_of(clocks);
  // An absent clock range does not stand in the way; absent temperature figures do.
  out.repeatable = out.accepted_runs >= kMinimumRuns &&
                   at_most(out.temperature_median_range_c, kMaximumTemperatureRangeC) &&
                   at_most(out.temperature_median_cv_pct, kMaximumTemperatureCvPct) &&
                   (!out.clock_ratio_range || *out.clock_ratio_range <= kMaximumClockRatioRange);
  return out;
}

}  // namespace kova::tuning::baseline

#include "tuning/baseline/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "tuning/baseline/percentile.h"
#include "tuning/baseline/quality.h"

namespace kova::tuning::baseline {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr double kMsPerMinute = 60000;
constexpr std::size_t kMinimumSteadyTemperatures = 5;
constexpr double kMinimumRatioClockMhz = 1000;

// Sums over captures of any length stay at the type's maximum instead of wrapping.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > kU64Max - a ? kU64Max : a + b;
}
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return b > kU32Max - a ? kU32Max : a + b;
}

bool is_load(const BaselineSample& s) { return s.workload_active && !s.dropped; }

// Missing samples an interval stands for: round(interval / expected) − 1, at least 0.
std::uint64_t gap_samples(std::uint64_t interval_ms, std::uint64_t expected_interval_ms) {
  const double steps =
      std::round(static_cast<double>(interval_ms) / static_cast<double>(expected_interval_ms));
  if (steps < 2) return 0;
  const double missing = steps - 1;
  // 2^64 and above do not fit.
  if (missing >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(missing);
}

// What the analysis needs of the samples, gathered in one walk over them: a long
// capture is far larger than the processor's caches, so each further walk would read it
// all from memory again, and the walks, not the arithmetic, would be the analysis's
// cost. The figures below are made from these compact lists.
struct Gathered {
  // The first and last load sample (their indices) and how many there are.
  std::optional<std::size_t> first_load, last_load;
  std::uint64_t load_count = 0;
  std::vector<double> utilization, background;  // of the load samples
  std::uint64_t temperature = 0, power = 0, reported = 0, effective = 0, with_utilization = 0,
                with_background = 0;  // readings present in samples not dropped
  std::vector<double> intervals;
  std::uint64_t gap_samples = 0, dropped = 0;
  // Temperatures before the first load sample of samples not under load (dropped ones
  // too), and of the load samples with their times.
  std::vector<double> idle_temperatures;
  std::vector<std::pair<std::uint64_t, double>> load_temperatures;
  std::vector<double> clock_ratios;
  FaultSummary faults;
};

Gathered gather(std::span<const BaselineSample> samples, const BaselineConfig& config) {
  Gathered g;
  // Room for every sample at once: growing a list as it fills copies it and takes
  // fresh memory again and again, which costs more than the walk itself for a
  // capture of a million samples.
  g.intervals.reserve(samples.size() - 1);
  for (auto* list : {&g.utilization, &g.background, &g.idle_temperatures, &g.clock_ratios}) list->reserve(samples.size());
  g.load_temperatures.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const BaselineSample& s = samples[i];
    if (i > 0) {
      const std::uint64_t interval = s.elapsed_ms - samples[i - 1].elapsed_ms;
      g.intervals.push_back(static_cast<double>(interval));
      g.gap_samples = add_saturating(g.gap_samples, gap_samples(interval, config.expected_interval_ms));
    }
    g.dropped += s.dropped;
    if (!s.dropped) {
      g.temperature += s.cpu_temperature_c.has_value();
      g.power += s.package_power_w.has_value();
      g.reported += s.reported_clock_mhz.has_value();
      g.effective += s.effective_clock_mhz.has_value();
      g.with_utilization += s.cpu_utilization_pct.has_value();
      g.with_background += s.background_cpu_pct.has_value();
    }
    // Times only grow, so a sample before the first load sample is one whose time lies
    // before it.
    if (s.cpu_temperature_c && !g.first_load && !s.workload_active) g.idle_temperatures.push_back(*s.cpu_temperature_c);

    g.faults.whea_errors = add_saturating(g.faults.whea_errors, s.whea_errors_delta);
    g.faults.test_errors = add_saturating(g.faults.test_errors, s.test_errors_delta);
    g.faults.unexpected_exits += s.unexpected_exit;
    g.faults.reboot_observations += s.reboot_observed;
    const auto& flags = s.limit_flags;
    g.faults.thermal_limit_samples += std::find(flags.begin(), flags.end(), LimitFlag::thermal) != flags.end();
    g.faults.other_limit_samples +=
        std::any_of(flags.begin(), flags.end(), [](LimitFlag f) { return f != LimitFlag::thermal; });

    if (!is_load(s)) continue;
    if (!g.first_load) g.first_load = i;
    g.last_load = i;
    ++g.load_count;
    if (s.cpu_utilization_pct) g.utilization.push_back(*s.cpu_utilization_pct);
    if (s.background_cpu_pct) g.background.push_back(*s.background_cpu_pct);
    if (s.cpu_temperature_c) g.load_temperatures.emplace_back(s.elapsed_ms, *s.cpu_temperature_c);
    if (s.cpu_utilization_pct && s.reported_clock_mhz && s.effective_clock_mhz &&
        *s.cpu_utilization_pct >= config.minimum_load_utilization_median_pct &&
        *s.reported_clock_mhz >= kMinimumRatioClockMhz && *s.effective_clock_mhz >= 0)
      g.clock_ratios.push_back(*s.effective_clock_mhz / *s.reported_clock_mhz);
  }
  return g;
}

TimingQuality timing_of(std::span<const BaselineSample> samples, Gathered& g) {
  TimingQuality timing;
  timing.duration_ms = samples.back().elapsed_ms - samples.front().elapsed_ms;
  if (g.first_load) timing.load_duration_ms = samples[*g.last_load].elapsed_ms - samples[*g.first_load].elapsed_ms;
  timing.estimated_gap_samples = g.gap_samples;
  timing.dropped_samples = g.dropped;
  const std::uint64_t missing = add_saturating(timing.estimated_gap_samples, timing.dropped_samples);
  const std::uint64_t expected = add_saturating(timing.estimated_gap_samples, samples.size());
  timing.missing_ratio = static_cast<double>(missing) / static_cast<double>(expected);
  timing.interval_median_ms = baseline_percentile_in_place(g.intervals, 0.5);
  timing.interval_p99_ms = baseline_percentile_in_place(g.intervals, 0.99);
  return timing;
}

SensorCoverage coverage_of(std::span<const BaselineSample> samples, const Gathered& g) {
  const double n = static_cast<double>(samples.size());
  const auto share = [n](std::uint64_t count) { return static_cast<double>(count) / n; };
  return {share(g.temperature), share(g.power),            share(g.reported),
          share(g.effective),   share(g.with_utilization), share(g.with_background)};
}

// Least-squares slope of temperature on minutes; none for fewer than two points or
// points that all share one time.
std::optional<double> warmup_slope(std::span<const double> x, std::span<const double> y) {
  if (x.size() < 2) return std::nullopt;
  const double n = static_cast<double>(x.size());
  double mean_x = 0, mean_y = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    mean_x += x[i];
    mean_y += y[i];
  }
  mean_x /= n;
  mean_y /= n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mean_x) * (y[i] - mean_y);
    sxx += (x[i] - mean_x) * (x[i] - mean_x);
  }
  if (!(sxx > std::numeric_limits<double>::epsilon())) return std::nullopt;
  return sxy / sxx;
}

std::optional<ThermalSignature> thermal_of(std::span<const BaselineSample> samples,
                                           const BaselineConfig& config, Gathered& g) {
  if (!g.first_load) return std::nullopt;
  const std::uint64_t first_ms = samples[*g.first_load].elapsed_ms;
  const std::uint64_t last_ms = samples[*g.last_load].elapsed_ms;
  const std::uint64_t warmup_end = add_saturating(first_ms, config.warmup_window_ms);
  const std::uint64_t steady_start =
      last_ms > config.steady_window_ms ? last_ms - config.steady_window_ms : 0;

  std::vector<double> steady, warmup_x, warmup_y;
  std::optional<double> peak;
  for (const auto& [elapsed_ms, t] : g.load_temperatures) {
    peak = peak ? std::max(*peak, t) : t;
    if (elapsed_ms <= warmup_end) {
      warmup_x.push_back(static_cast<double>(elapsed_ms - first_ms) / kMsPerMinute);
      warmup_y.push_back(t);
    }
    if (elapsed_ms >= steady_start) steady.push_back(t);
  }
  if (steady.size() < kMinimumSteadyTemperatures) return std::nullopt;

  ThermalSignature thermal;
  thermal.idle_temperature_c = baseline_percentile_in_place(g.idle_temperatures, 0.5);
  thermal.warmup_rise_c_per_minute = warmup_slope(warmup_x, warmup_y);
  thermal.steady_temperature_median_c = *baseline_percentile_in_place(steady, 0.5);
  thermal.steady_temperature_p95_c = *baseline_percentile_in_place(steady, 0.95);
  const double upper_quartile = *baseline_percentile_in_place(steady, 0.75);
  thermal.steady_temperature_iqr_c = upper_quartile - *baseline_percentile_in_place(steady, 0.25);
  thermal.peak_temperature_c = *peak;
  if (thermal.idle_temperature_c) {
    const double cooled = *thermal.idle_temperature_c + config.cooldown_margin_c;
    // The first sample after the load back near idle, dropped or not: only the samples
    // after the last load sample are read again.
    const auto after = samples.subspan(*g.last_load + 1);
    const auto back = std::find_if(after.begin(), after.end(), [&](const BaselineSample& s) {
      return !s.workload_active && s.cpu_temperature_c && *s.cpu_temperature_c <= cooled;
    });
    if (back != after.end()) thermal.cooldown_recovery_ms = back->elapsed_ms - last_ms;
  }
  return thermal;
}

std::optional<ClockStretchResult> clock_stretch_of(std::vector<double>& ratios, const BaselineConfig& config) {
  if (ratios.empty() || ratios.size() < config.clock_stretch_minimum_samples) return std::nullopt;
  ClockStretchResult result;
  result.evaluated_samples = ratios.size();
  result.median_effective_to_reported_ratio = *baseline_percentile_in_place(ratios, 0.5);
  const auto below = std::count_if(ratios.begin(), ratios.end(), [&](double r) {
    return r < config.clock_stretch_ratio_threshold;
  });
  result.below_threshold_fraction = static_cast<double>(below) / static_cast<double>(ratios.size());
  result.detected = result.below_threshold_fraction >= config.clock_stretch_fraction_threshold;
  return result;
}

}  // namespace

Result<BaselineReport> analyze_baseline(const BaselineCapture& capture) {
  if (auto valid = validate_baseline_capture(capture); !valid)
    return std::unexpected(valid.error());
  const std::span<const BaselineSample> samples = capture.samples;
  const BaselineConfig& config = capture.config;
  Gathered gathered = gather(samples, config);

  BaselineReport report;
  report.schema_version = kBaselineReportSchema;
  report.run_id = capture.run_id;
  report.sensor_source = capture.sensor_source;
  report.coverage = coverage_of(samples, gathered);
  report.timing = timing_of(samples, gathered);
  report.thermal = thermal_of(samples, config, gathered);
  report.clock_stretching = clock_stretch_of(gathered.clock_ratios, config);
  report.load_utilization_median_pct = baseline_percentile_in_place(gathered.utilization, 0.5);
  report.background_cpu_median_pct = baseline_percentile_in_place(gathered.background, 0.5);
  report.background_cpu_p95_pct = baseline_percentile_in_place(gathered.background, 0.95);
  report.faults = gathered.faults;
  report.issues = raise_quality_issues(report, config, gathered.load_count);
  report.status = baseline_status(report, config);
  report.quality_score = quality_score(report);
  return report;
}

}  // namespace kova::tuning::baseline

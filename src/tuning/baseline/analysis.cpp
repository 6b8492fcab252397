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

// The first and last load sample, when there is one.
struct LoadSpan {
  const BaselineSample* first = nullptr;
  const BaselineSample* last = nullptr;
  std::uint64_t count = 0;
};

LoadSpan load_span_of(std::span<const BaselineSample> samples) {
  LoadSpan span;
  for (const BaselineSample& s : samples) {
    if (!is_load(s)) continue;
    if (!span.first) span.first = &s;
    span.last = &s;
    ++span.count;
  }
  return span;
}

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

TimingQuality timing_of(std::span<const BaselineSample> samples, const BaselineConfig& config,
                        const LoadSpan& load) {
  TimingQuality timing;
  timing.duration_ms = samples.back().elapsed_ms - samples.front().elapsed_ms;
  if (load.first) timing.load_duration_ms = load.last->elapsed_ms - load.first->elapsed_ms;
  std::vector<double> intervals;
  intervals.reserve(samples.size() - 1);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const std::uint64_t interval = samples[i].elapsed_ms - samples[i - 1].elapsed_ms;
    intervals.push_back(static_cast<double>(interval));
    timing.estimated_gap_samples = add_saturating(
        timing.estimated_gap_samples, gap_samples(interval, config.expected_interval_ms));
  }
  timing.dropped_samples = static_cast<std::uint64_t>(
      std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s.dropped; }));
  const std::uint64_t missing =
      add_saturating(timing.estimated_gap_samples, timing.dropped_samples);
  const std::uint64_t expected = add_saturating(timing.estimated_gap_samples, samples.size());
  timing.missing_ratio = static_cast<double>(missing) / static_cast<double>(expected);
  timing.interval_median_ms = baseline_percentile(intervals, 0.5);
  timing.interval_p99_ms = baseline_percentile(intervals, 0.99);
  return timing;
}

SensorCoverage coverage_of(std::span<const BaselineSample> samples) {
  std::uint64_t temperature = 0, power = 0, reported = 0, effective = 0, utilization = 0,
                background = 0;
  for (const BaselineSample& s : samples) {
    if (s.dropped) continue;
    temperature += s.cpu_temperature_c.has_value();
    power += s.package_power_w.has_value();
    reported += s.reported_clock_mhz.has_value();
    effective += s.effective_clock_mhz.has_value();
    utilization += s.cpu_utilization_pct.has_value();
    background += s.background_cpu_pct.has_value();
  }
  const double n = static_cast<double>(samples.size());
  const auto share = [n](std::uint64_t count) { return static_cast<double>(count) / n; };
  return {share(temperature), share(power),       share(reported),
          share(effective),   share(utilization), share(background)};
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
                                           const BaselineConfig& config, const LoadSpan& load) {
  if (!load.first) return std::nullopt;
  const std::uint64_t first_ms = load.first->elapsed_ms;
  const std::uint64_t last_ms = load.last->elapsed_ms;
  const std::uint64_t warmup_end = add_saturating(first_ms, config.warmup_window_ms);
  const std::uint64_t steady_start =
      last_ms > config.steady_window_ms ? last_ms - config.steady_window_ms : 0;

  std::vector<double> idle, steady, warmup_x, warmup_y;
  std::optional<double> peak;
  for (const BaselineSample& s : samples) {
    if (!s.cpu_temperature_c) continue;
    const double t = *s.cpu_temperature_c;
    // Dropped samples count here too.
    if (s.elapsed_ms < first_ms && !s.workload_active) idle.push_back(t);
    if (!is_load(s)) continue;
    peak = peak ? std::max(*peak, t) : t;
    if (s.elapsed_ms <= warmup_end) {
      warmup_x.push_back(static_cast<double>(s.elapsed_ms - first_ms) / kMsPerMinute);
      warmup_y.push_back(t);
    }
    if (s.elapsed_ms >= steady_start) steady.push_back(t);
  }
  if (steady.size() < kMinimumSteadyTemperatures) return std::nullopt;

  ThermalSignature thermal;
  thermal.idle_temperature_c = baseline_percentile(idle, 0.5);
  thermal.warmup_rise_c_per_minute = warmup_slope(warmup_x, warmup_y);
  thermal.steady_temperature_median_c = *baseline_percentile(steady, 0.5);
  thermal.steady_temperature_p95_c = *baseline_percentile(steady, 0.95);
  thermal.steady_temperature_iqr_c =
      *baseline_percentile(steady, 0.75) - *baseline_percentile(steady, 0.25);
  thermal.peak_temperature_c = *peak;
  if (thermal.idle_temperature_c) {
    const double cooled = *thermal.idle_temperature_c + config.cooldown_margin_c;
    // The first sample after the load back near idle, dropped or not.
    const auto back = std::find_if(samples.begin(), samples.end(), [&](const BaselineSample& s) {
      return s.elapsed_ms > last_ms && !s.workload_active && s.cpu_temperature_c &&
             *s.cpu_temperature_c <= cooled;
    });
    if (back != samples.end()) thermal.cooldown_recovery_ms = back->elapsed_ms - last_ms;
  }
  return thermal;
}

std::optional<ClockStretchResult> clock_stretch_of(std::span<const BaselineSample> samples,
                                                   const BaselineConfig& config) {
  std::vector<double> ratios;
  for (const BaselineSample& s : samples) {
    if (!is_load(s) || !s.cpu_utilization_pct || !s.reported_clock_mhz || !s.effective_clock_mhz)
      continue;
    if (*s.cpu_utilization_pct >= config.minimum_load_utilization_median_pct &&
        *s.reported_clock_mhz >= kMinimumRatioClockMhz && *s.effective_clock_mhz >= 0)
      ratios.push_back(*s.effective_clock_mhz / *s.reported_clock_mhz);
  }
  if (ratios.empty() || ratios.size() < config.clock_stretch_minimum_samples) return std::nullopt;
  ClockStretchResult result;
  result.evaluated_samples = ratios.size();
  result.median_effective_to_reported_ratio = *baseline_percentile(ratios, 0.5);
  const auto below = std::count_if(ratios.begin(), ratios.end(), [&](double r) {
    return r < config.clock_stretch_ratio_threshold;
  });
  result.below_threshold_fraction = static_cast<double>(below) / static_cast<double>(ratios.size());
  result.detected = result.below_threshold_fraction >= config.clock_stretch_fraction_threshold;
  return result;
}

FaultSummary faults_of(std::span<const BaselineSample> samples) {
  FaultSummary faults;
  for (const BaselineSample& s : samples) {
    faults.whea_errors = add_saturating(faults.whea_errors, s.whea_errors_delta);
    faults.test_errors = add_saturating(faults.test_errors, s.test_errors_delta);
    faults.unexpected_exits += s.unexpected_exit;
    faults.reboot_observations += s.reboot_observed;
    const auto& flags = s.limit_flags;
    const bool thermal = std::find(flags.begin(), flags.end(), LimitFlag::thermal) != flags.end();
    const bool other = std::any_of(flags.begin(), flags.end(),
                                   [](LimitFlag f) { return f != LimitFlag::thermal; });
    faults.thermal_limit_samples += thermal;
    faults.other_limit_samples += other;
  }
  return faults;
}

}  // namespace

Result<BaselineReport> analyze_baseline(BaselineCapture capture) {
  if (auto valid = validate_baseline_capture(capture); !valid)
    return std::unexpected(valid.error());
  const std::span<const BaselineSample> samples = capture.samples;
  const BaselineConfig& config = capture.config;
  const LoadSpan load = load_span_of(samples);

  std::vector<double> utilization, background;
  for (const BaselineSample& s : samples) {
    if (!is_load(s)) continue;
    if (s.cpu_utilization_pct) utilization.push_back(*s.cpu_utilization_pct);
    if (s.background_cpu_pct) background.push_back(*s.background_cpu_pct);
  }

  BaselineReport report;
  report.schema_version = kBaselineReportSchema;
  report.run_id = std::move(capture.run_id);
  report.sensor_source = std::move(capture.sensor_source);
  report.coverage = coverage_of(samples);
  report.timing = timing_of(samples, config, load);
  report.thermal = thermal_of(samples, config, load);
  report.clock_stretching = clock_stretch_of(samples, config);
  report.load_utilization_median_pct = baseline_percentile(utilization, 0.5);
  report.background_cpu_median_pct = baseline_percentile(background, 0.5);
  report.background_cpu_p95_pct = baseline_percentile(background, 0.95);
  report.faults = faults_of(samples);
  report.issues = raise_quality_issues(report, config, load.count);
  report.status = baseline_status(report, config);
  report.quality_score = quality_score(report);
  return report;
}

}  // namespace kova::tuning::baseline

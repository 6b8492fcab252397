#pragma once
// One measured run of the fixed workload as the offline baseline analysis reads it:
// the run's identity and sensor source, the thresholds it is judged by, and its time
// series. These records exist only as JSON; the value rules beyond the JSON form
// (schema 1, a named run, a read-only source, rising times...) are the analysis's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/sensor_source.h"

namespace kova::tuning::baseline {

// A limit reason active during a sample.
enum class LimitFlag { thermal, power, current, voltage, reliability, other };

}  // namespace kova::tuning::baseline

template <>
struct kova::json::Enum<kova::tuning::baseline::LimitFlag> {
  using F = kova::tuning::baseline::LimitFlag;
  static constexpr std::pair<std::string_view, F> variants[] = {
      {"thermal", F::thermal},         {"power", F::power},
      {"current", F::current},         {"voltage", F::voltage},
      {"reliability", F::reliability}, {"other", F::other}};
};

namespace kova::tuning::baseline {

// Thresholds and windows of one capture. The initial values are the default
// configuration, which a capture without "config" is judged by.
struct BaselineConfig {
  bool require_thermal_data = true;
  std::uint64_t expected_interval_ms = 1000;
  std::uint64_t minimum_load_samples = 120;
  std::uint64_t minimum_load_duration_ms = 120000;
  std::uint64_t warmup_window_ms = 60000;
  std::uint64_t steady_window_ms = 60000;
  double maximum_missing_ratio = 0.05;
  double maximum_background_median_pct = 15.0;
  double maximum_background_p95_pct = 30.0;
  double minimum_load_utilization_median_pct = 70.0;
  double maximum_temperature_c = 95.0;
  double clock_stretch_ratio_threshold = 0.9;
  double clock_stretch_fraction_threshold = 0.5;
  std::uint64_t clock_stretch_minimum_samples = 30;
  double cooldown_margin_c = 2.0;

  bool operator==(const BaselineConfig&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = BaselineConfig;
    return record<S>(
        "BaselineConfig", field_or("require_thermal_data", &S::require_thermal_data, true),
        field("expected_interval_ms", &S::expected_interval_ms),
        field("minimum_load_samples", &S::minimum_load_samples),
        field("minimum_load_duration_ms", &S::minimum_load_duration_ms),
        field("warmup_window_ms", &S::warmup_window_ms),
        field("steady_window_ms", &S::steady_window_ms),
        field("maximum_missing_ratio", &S::maximum_missing_ratio),
        field("maximum_background_median_pct", &S::maximum_background_median_pct),
        field("maximum_background_p95_pct", &S::maximum_background_p95_pct),
        field("minimum_load_utilization_median_pct", &S::minimum_load_utilization_median_pct),
        field("maximum_temperature_c", &S::maximum_temperature_c),
        field("clock_stretch_ratio_threshold", &S::clock_stretch_ratio_threshold),
        field("clock_stretch_fraction_threshold", &S::clock_stretch_fraction_threshold),
        field("clock_stretch_minimum_samples", &S::clock_stretch_minimum_samples),
        field("cooldown_margin_c", &S::cooldown_margin_c));
  }
};

// The configuration a capture without "config" is judged by.
inline BaselineConfig default_baseline_config() { return {}; }

// One point of the time series; an absent reading was not available.
struct BaselineSample {
  std::uint64_t elapsed_ms = 0;
  bool workload_active = false;
  bool dropped = false;
  std::optional<double> cpu_temperature_c;
  std::optional<double> package_power_w;
  std::optional<double> reported_clock_mhz;
  std::optional<double> effective_clock_mhz;
  std::optional<double> cpu_utilization_pct;
  std::optional<std::vector<double>> logical_cpu_percent;
  std::optional<double> background_cpu_pct;
  // In the order given, repetitions kept.
  std::vector<LimitFlag> limit_flags;
  std::uint32_t whea_errors_delta = 0;
  std::uint32_t test_errors_delta = 0;
  bool unexpected_exit = false;
  bool reboot_observed = false;

  bool operator==(const BaselineSample&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = BaselineSample;
    return record<S>("BaselineSample", field("elapsed_ms", &S::elapsed_ms),
                     field("workload_active", &S::workload_active), field("dropped", &S::dropped),
                     optional_field("cpu_temperature_c", &S::cpu_temperature_c),
                     optional_field("package_power_w", &S::package_power_w),
                     optional_field("reported_clock_mhz", &S::reported_clock_mhz),
                     optional_field("effective_clock_mhz", &S::effective_clock_mhz),
                     optional_field("cpu_utilization_pct", &S::cpu_utilization_pct),
                     optional_field("logical_cpu_percent", &S::logical_cpu_percent),
                     optional_field("background_cpu_pct", &S::background_cpu_pct),
                     field_or("limit_flags", &S::limit_flags, {}),
                     field_or("whea_errors_delta", &S::whea_errors_delta, 0u),
                     field_or("test_errors_delta", &S::test_errors_delta, 0u),
                     field_or("unexpected_exit", &S::unexpected_exit, false),
                     field_or("reboot_observed", &S::reboot_observed, false));
  }
};

inline constexpr std::uint32_t kBaselineCaptureSchema = 1;

struct BaselineCapture {
  std::uint32_t schema_version = kBaselineCaptureSchema;
  std::string run_id;
  // The wall-clock start every "elapsed_ms" counts from, when known.
  std::optional<std::uint64_t> started_at_unix_ms;
  SensorSource sensor_source;
  BaselineConfig config;
  std::vector<BaselineSample> samples;

  bool operator==(const BaselineCapture&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = BaselineCapture;
    return record<S>(
        "BaselineCapture", field("schema_version", &S::schema_version), field("run_id", &S::run_id),
        optional_field("started_at_unix_ms", &S::started_at_unix_ms),
        field("sensor_source", &S::sensor_source),
        field_or("config", &S::config, default_baseline_config()), field("samples", &S::samples));
  }
};

// A whole document holding one capture; only white space may follow it. The error is
// the JSON reader's message with its line and column.
Result<BaselineCapture> deserialize_baseline_capture(std::string_view text);

}  // namespace kova::tuning::baseline

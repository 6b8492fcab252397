// The checks a capture passes before the analysis runs, in their fixed order; the
// first that fails decides the message.
#include <cmath>
#include <string>

#include "core/text.h"
#include "tuning/baseline/analysis.h"

namespace kova::tuning::baseline {
namespace {

struct ReadingRange {
  const char* name;
  std::optional<double> BaselineSample::*member;
  double low;
  double high;
};

// In the order a sample's readings are checked.
constexpr ReadingRange kReadingRanges[] = {
    {"cpu_temperature_c", &BaselineSample::cpu_temperature_c, -50, 150},
    {"package_power_w", &BaselineSample::package_power_w, 0, 5000},
    {"reported_clock_mhz", &BaselineSample::reported_clock_mhz, 0, 20000},
    {"effective_clock_mhz", &BaselineSample::effective_clock_mhz, 0, 20000},
    {"cpu_utilization_pct", &BaselineSample::cpu_utilization_pct, 0, 100},
    {"background_cpu_pct", &BaselineSample::background_cpu_pct, 0, 100},
};

bool is_unit_ratio(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

}  // namespace

Result<void> validate_baseline_capture(const BaselineCapture& capture) {
  if (capture.schema_version != kBaselineCaptureSchema)
    return fail("不支持的 baseline schema " + std::to_string(capture.schema_version));
  if (text::trim_unicode_space(capture.run_id).empty()) return fail("run_id 不能为空");
  if (!capture.sensor_source.read_only) return fail("HC2 只接受只读传感器来源");
  const auto& samples = capture.samples;
  if (samples.size() < 2) return fail("至少需要两个样本");
  // One walk over the samples for both of their checks (a long capture is far larger
  // than the caches); the order of the messages stays: times, the settings, readings.
  bool times_rise = true;
  const char* out_of_range = nullptr;
  for (std::size_t i = 0; i < samples.size() && times_rise; ++i) {
    if (i > 0 && samples[i].elapsed_ms <= samples[i - 1].elapsed_ms) times_rise = false;
    for (const ReadingRange& range : kReadingRanges) {
      if (out_of_range) break;
      const std::optional<double>& reading = samples[i].*range.member;
      if (reading && (!std::isfinite(*reading) || *reading < range.low || *reading > range.high))
        out_of_range = range.name;
    }
  }
  if (!times_rise) return fail("elapsed_ms 必须严格递增");
  const BaselineConfig& config = capture.config;
  if (config.expected_interval_ms == 0) return fail("expected_interval_ms 必须大于零");
  const std::pair<const char*, double> ratios[] = {
      {"maximum_missing_ratio", config.maximum_missing_ratio},
      {"clock_stretch_fraction_threshold", config.clock_stretch_fraction_threshold},
      {"clock_stretch_ratio_threshold", config.clock_stretch_ratio_threshold},
  };
  for (const auto& [name, value] : ratios)
    if (!is_unit_ratio(value)) return fail(std::string(name) + " 必须位于 0..=1");
  if (out_of_range) return fail(std::string(out_of_range) + " 超出有效范围");
  return {};
}

}  // namespace kova::tuning::baseline

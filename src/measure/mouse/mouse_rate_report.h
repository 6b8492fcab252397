#pragma once
// The mouse polling rate from the performance-counter stamps of its reports: the
// intervals between neighbouring stamps, kept only between 0 and 50 ms (a pause in
// movement drops out), their statistics and the rates they give. Nothing is rounded.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "measure/stats.h"

namespace kova::measure {

inline constexpr double kMouseIntervalThresholdMs = 1.5;
// Intervals of this length or longer are pauses, not reports.
inline constexpr double kMousePauseMs = 50.0;
inline constexpr std::size_t kMinimumMouseSamples = 10;

struct MouseRateReport {
  Stats interval_stats;
  // kept intervals × 1000 / their sum in ms.
  double polling_hz = 0;
  // 1000 / the median interval; 0 when the median is not above 0.
  double theoretical_hz = 0;
  // The number of kept intervals.
  std::uint64_t samples = 0;
  // The share of kept intervals strictly shorter than 1.0 ms, in percent.
  double above_1000hz_pct = 0;

  bool operator==(const MouseRateReport&) const = default;

  static auto json_record() {
    using namespace json;
    using R = MouseRateReport;
    return record<R>("MouseRateReport", field("interval_stats", &R::interval_stats),
                     field("polling_hz", &R::polling_hz),
                     field("theoretical_hz", &R::theoretical_hz), field("samples", &R::samples),
                     field("above_1000hz_pct", &R::above_1000hz_pct));
  }
};

// The kept intervals of ascending stamps, in order, in ms (`ms_per_tick` converts).
std::vector<double> mouse_interval_ms(std::span<const std::int64_t> sorted_stamps,
                                      double ms_per_tick);

// The report of the stamps as received (any order), with the counter frequency (0
// when it could not be read). Fails with the too-few-samples message under ten
// stamps, and with "无法计算统计量" when no interval is kept.
Result<MouseRateReport> build_mouse_rate_report(std::vector<std::int64_t> stamps,
                                                std::int64_t frequency);

// "样本不足(N),请移动鼠标".
std::string too_few_mouse_samples_text(std::size_t received);

// The report as the command answers it: its members in the record's order.
json::Value serialize_mouse_report(const MouseRateReport& report);

}  // namespace kova::measure

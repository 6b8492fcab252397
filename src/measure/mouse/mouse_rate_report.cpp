/*
 * Turns raw counter stamps into the rate report: the stamps are counted, sorted, reduced to the
 * plausible intervals between neighbours and summarized. The minimum applies to the stamps
 * received, so fewer intervals than that may remain.
 */
#include "measure/mouse/mouse_rate_report.h"

#include <algorithm>

#include "json/json.h"

namespace kova::measure {

std::vector<double> mouse_interval_ms(std::span<const std::int64_t> sorted_stamps,
                                      double ms_per_tick) {
  std::vector<double> kept;
  for (std::size_t i = 1; i < sorted_stamps.size(); ++i) {
    const double interval =
        static_cast<double>(sorted_stamps[i] - sorted_stamps[i - 1]) * ms_per_tick;
    // Equal stamps give 0 and are dropped, as is every interval when the frequency is unknown,
    // because `ms_per_tick` is then 0.
    if (interval > 0 && interval < kMousePauseMs) kept.push_back(interval);
  }
  return kept;
}

std::string too_few_mouse_samples_text(std::size_t received) {
  return "样本不足(" + std::to_string(received) + "),请移动鼠标";
}

Result<MouseRateReport> build_mouse_rate_report(std::vector<std::int64_t> stamps,
                                                std::int64_t frequency) {
  if (stamps.size() < kMinimumMouseSamples) return fail(too_few_mouse_samples_text(stamps.size()));
  std::sort(stamps.begin(), stamps.end());
  // A frequency of 10,000,000 gives 0.0001 ms per tick, so stamps 10,000 ticks apart are 1 ms
  // apart.
  const double ms_per_tick = frequency > 0 ? 1000.0 / static_cast<double>(frequency) : 0.0;
  const std::vector<double> intervals = mouse_interval_ms(stamps, ms_per_tick);
  const auto stats = summarize_stats(intervals, kMouseIntervalThresholdMs);
  if (!stats) return fail("无法计算统计量");
  double sum = 0;
  std::uint64_t faster_than_1000hz = 0;
  for (const double ms : intervals) {
    sum += ms;
    if (ms < 1.0) ++faster_than_1000hz;
  }
  const auto n = static_cast<double>(intervals.size());
  MouseRateReport report;
  report.interval_stats = *stats;
  // Intervals of 1, 1 and 2 ms sum to 4 ms and give 750 Hz here, while their median of 1 ms gives
  // 1000 Hz below.
  report.polling_hz = n / (sum / 1000.0);
  report.theoretical_hz = stats->median > 0 ? 1000.0 / stats->median : 0.0;
  report.samples = intervals.size();
  report.above_1000hz_pct = static_cast<double>(faster_than_1000hz) / n * 100.0;
  return report;
}

json::Value serialize_mouse_report(const MouseRateReport& report) { return json::encode(report); }

}  // namespace kova::measure

#include "measure/timer/sleep_sampling.h"

namespace kova::measure {

Result<std::int64_t> qpc_frequency(platform::PerformanceTiming& timing) {
  auto frequency = timing.query_performance_frequency();
  if (!frequency || *frequency <= 0) return fail("QueryPerformanceFrequency 失败");
  return *frequency;
}

std::vector<double> sample_sleep_qpc(platform::PerformanceTiming& timing, std::size_t count,
                                     std::int64_t frequency, std::uint32_t gap_ms) {
  const double ms_per_tick = 1000.0 / static_cast<double>(frequency);
  std::vector<double> samples;
  samples.reserve(count + 1);
  for (std::size_t i = 0; i <= count; ++i) {
    // A counter that cannot be read reads as 0, as the untouched output would.
    const std::int64_t t0 = timing.query_performance_counter().value_or(0);
    timing.sleep(1);
    const std::int64_t t1 = timing.query_performance_counter().value_or(0);
    samples.push_back(static_cast<double>(t1 - t0) * ms_per_tick - 1.0);
    if (i < count && gap_ms > 0) timing.sleep(gap_ms);
  }
  // The first sample pays for whatever ran before; it is a warm-up only.
  samples.erase(samples.begin());
  return samples;
}

Result<Stats> measure_sleep_statistics(platform::PerformanceTiming& timing, std::uint64_t count) {
  if (count < 32 || count > 500) return fail("Sleep 样本数必须在 32..=500");
  auto frequency = qpc_frequency(timing);
  if (!frequency) return std::unexpected(frequency.error());
  const auto samples = sample_sleep_qpc(timing, static_cast<std::size_t>(count), *frequency, 0);
  auto stats = summarize_stats(samples, kSleepOvershootThresholdMs);
  if (!stats) return fail("Sleep 统计失败");
  return *stats;
}

}  // namespace kova::measure

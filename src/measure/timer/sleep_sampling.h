#pragma once
// How long Sleep(1) really takes: samples of its overshoot beyond the asked
// millisecond, timed with the performance counter.
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "measure/stats.h"
#include "platform/performance_timing.h"

namespace kova::measure {

inline constexpr double kSleepOvershootThresholdMs = 0.5;

// Counter ticks per second (positive).
Result<std::int64_t> qpc_frequency(platform::PerformanceTiming& timing);
// `count` overshoot samples in ms, after one warm-up sample that is dropped; `gap_ms`
// is slept between two samples.
std::vector<double> sample_sleep_qpc(platform::PerformanceTiming& timing, std::size_t count,
                                     std::int64_t frequency, std::uint32_t gap_ms);
// Statistics of `count` (32..=500) back-to-back samples; changes nothing.
Result<Stats> measure_sleep_statistics(platform::PerformanceTiming& timing, std::uint64_t count);

}  // namespace kova::measure

#pragma once
// Turning the measurements of one calibration run into one CpuQuality per CPU Set,
// and the rule that calls a CPU Set severe.
#include <cstdint>
#include <map>
#include <vector>

#include "games/cpu_intelligence/cpu_records.h"
#include "games/cpu_sets/cpu_set_topology.h"

namespace kova::games {

// What one worker measured on its CPU Set.
struct CpuSetMeasurement {
  std::uint64_t iterations = 0;  // median of the rounds' median window counts
  double throughput_variation_pct = 0;
  double repeat_variation_pct = 0;
  std::uint64_t wake_p50_us = 0;
  std::uint64_t wake_p99_us = 0;
  std::uint32_t anomaly_count = 0;  // wake samples above kWakeAnomalyLimitUs
};

inline constexpr std::uint32_t kCalibrationRounds = 3;
inline constexpr std::uint32_t kWindowsPerRound = 5;
inline constexpr std::uint32_t kWakeSamplesPerRound = 24;
inline constexpr std::uint32_t kThroughputRounds = kCalibrationRounds * kWindowsPerRound;  // 15
inline constexpr std::uint32_t kWakeSamples = kCalibrationRounds * kWakeSamplesPerRound;   // 72
inline constexpr std::uint64_t kWakeAnomalyLimitUs = 2000;

// The value at round-half-away-from-zero(p × (count − 1)) of the sorted values; 0
// for no values.
std::uint64_t percentile_u64(std::vector<std::uint64_t> values, double p);

// The spread of sorted `counts` (last − first) relative to `reference`, in percent;
// 100 when there is no reference.
double variation_pct(const std::vector<std::uint64_t>& sorted_counts, std::uint64_t reference);

// One CpuQuality per target (measured or not), sorted by cpu_set_id. Needs at least
// one measurement.
std::vector<CpuQuality> score_cpu_sets(const std::vector<CpuSetInfo>& targets,
                                       const std::map<std::uint32_t, CpuSetMeasurement>& measurements);

// A measured CPU Set whose throughput or rounds varied too much, or that woke late
// too often. An unmeasured one never is.
bool is_severe(const CpuQuality& core);

}  // namespace kova::games

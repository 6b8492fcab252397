#include "games/cpu_intelligence/cpu_scoring.h"

#include <algorithm>
#include <cmath>

namespace kova::games {
namespace {

constexpr double kThroughputWeight = 0.55;
constexpr double kWakeWeight = 0.25;
constexpr double kSteadinessWeight = 0.10;

double steadiness(double variation_pct) { return std::max(0.0, 1.0 - std::min(variation_pct, 100.0) / 100.0); }

CpuQuality topology_part(const CpuSetInfo& s) {
  CpuQuality q;
  q.cpu_set_id = s.id;
  q.logical_processor_index = s.logical_processor_index;
  q.core_index = s.core_index;
  q.group = s.group;
  q.llc = s.last_level_cache_index;
  q.numa = s.numa_node_index;
  q.efficiency_class = s.efficiency_class;
  q.scheduling_class = s.scheduling_class;
  q.parked = s.parked;
  q.allocated = s.allocated;
  return q;
}

}  // namespace

std::uint64_t percentile_u64(std::vector<std::uint64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double position = std::round(p * static_cast<double>(values.size() - 1));
  const auto index = position <= 0 ? std::size_t{0} : static_cast<std::size_t>(position);
  return values[std::min(index, values.size() - 1)];
}

double variation_pct(const std::vector<std::uint64_t>& sorted_counts, std::uint64_t reference) {
  if (reference == 0 || sorted_counts.empty()) return 100;
  const double spread = static_cast<double>(sorted_counts.back()) - static_cast<double>(sorted_counts.front());
  return std::max(0.0, spread / static_cast<double>(reference) * 100.0);
}

std::vector<CpuQuality> score_cpu_sets(const std::vector<CpuSetInfo>& targets,
                                       const std::map<std::uint32_t, CpuSetMeasurement>& measurements) {
  std::uint64_t best_iterations = 0;
  std::uint64_t best_p99 = UINT64_MAX;
  for (const auto& [id, m] : measurements) {
    best_iterations = std::max(best_iterations, m.iterations);
    best_p99 = std::min(best_p99, m.wake_p99_us);
  }
  if (best_p99 == 0 || measurements.empty()) best_p99 = 1;

  std::vector<CpuQuality> cores;
  cores.reserve(targets.size());
  for (const auto& target : targets) {
    CpuQuality q = topology_part(target);
    const auto found = measurements.find(target.id);
    if (found != measurements.end()) {
      const auto& m = found->second;
      // Every CPU Set scores 0 when no worker counted an iteration, so no NaN reaches
      // a document its own reader would refuse.
      const double t = best_iterations == 0 ? 0.0
                                            : std::round(static_cast<double>(m.iterations) /
                                                         static_cast<double>(best_iterations) * 100.0);
      const double w = std::round(static_cast<double>(best_p99) /
                                  static_cast<double>(std::max<std::uint64_t>(m.wake_p99_us, 1)) * 100.0);
      q.throughput_score = t / 100.0;
      q.quality_score = ((kWakeWeight * w / 100.0 + kThroughputWeight * t / 100.0) +
                         kSteadinessWeight * steadiness(m.throughput_variation_pct)) +
                        kSteadinessWeight * steadiness(m.repeat_variation_pct);
      q.throughput_variation_pct = m.throughput_variation_pct;
      q.repeat_variation_pct = m.repeat_variation_pct;
      q.wake_p50_us = m.wake_p50_us;
      q.wake_p99_us = m.wake_p99_us;
      q.iterations = m.iterations;
      q.anomaly_count = m.anomaly_count;
      q.throughput_rounds = kThroughputRounds;
      q.sample_count = kWakeSamples;
    }
    cores.push_back(q);
  }
  std::stable_sort(cores.begin(), cores.end(),
                   [](const CpuQuality& a, const CpuQuality& b) { return a.cpu_set_id < b.cpu_set_id; });
  return cores;
}

bool is_severe(const CpuQuality& core) {
  if (core.sample_count == 0) return false;
  return core.throughput_variation_pct >= 30 || core.repeat_variation_pct >= 25 ||
         static_cast<double>(core.anomaly_count) / static_cast<double>(core.sample_count) >= 0.25;
}

}  // namespace kova::games

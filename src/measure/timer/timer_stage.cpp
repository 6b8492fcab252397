#include "measure/timer/timer_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_units.h"

namespace kova::measure {
namespace {

std::size_t clamp_samples(std::uint64_t value, std::size_t low, std::size_t high) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(value, low, high));
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Middle value of an odd count, mean of the two middle values of an even count.
double middle_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

StageParameters coarse_stage(std::uint64_t budget) {
  return {"coarse", 100, clamp_samples(budget / 24, 6, 12), 50};
}
StageParameters fine_stage(std::uint64_t budget) {
  return {"fine", 20, clamp_samples(budget / 12, 12, 24), 10};
}

std::uint64_t next_xorshift(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

Result<StageOutcome> measure_timer_stage(TimerFunctions& timer, platform::PerformanceTiming& timing,
                                         const std::vector<std::uint32_t>& candidates,
                                         const StageParameters& stage, std::int64_t frequency,
                                         std::uint64_t& random_state) {
  struct Pool {
    std::vector<double> samples;
    std::vector<double> block_medians;
    std::optional<std::uint32_t> actual;
  };
  std::map<std::uint32_t, Pool> pools;
  StageOutcome outcome;

  for (int pass = 0; pass < kScanPasses; ++pass) {
    // A fresh order in every pass, so drift over time does not favour a position.
    std::vector<std::uint32_t> order = candidates;
    for (std::size_t i = order.size(); i-- > 1;)
      std::swap(order[i], order[next_xorshift(random_state) % (i + 1)]);

    for (const std::uint32_t r : order) {
      const auto requested = timer.ntdll.set_timer_resolution(timer.set, r, true);
      if (!platform::ntstatus::succeeded(requested.status)) continue;
      timing.sleep(kSettleMs);
      if (distance(requested.actual, r) > stage.tolerance_units) {
        // Someone else's finer request (or the platform) decides the resolution.
        outcome.pressure = true;
      } else {
        auto samples = sample_sleep_qpc(timing, stage.samples_per_pass, frequency, kSampleGapMs);
        if (auto block = summarize_stats(samples, kSleepOvershootThresholdMs)) {
          Pool& pool = pools[r];
          pool.samples.insert(pool.samples.end(), samples.begin(), samples.end());
          pool.block_medians.push_back(block->median);
          pool.actual = requested.actual;
        }
      }
      const auto released = timer.ntdll.set_timer_resolution(timer.set, r, false);
      if (!platform::ntstatus::succeeded(released.status) &&
          released.status != platform::ntstatus::kTimerResolutionNotSet)
        return fail("释放扫描计时器请求失败: " + four_decimals(units_to_ms(r)) + " ms");
    }
  }

  for (const auto& [r, pool] : pools) {
    auto stats = summarize_stats(pool.samples, kSleepOvershootThresholdMs);
    if (!stats) continue;
    outcome.points.push_back(TimerPoint{units_to_ms(r), units_to_ms(pool.actual.value_or(r)),
                                        *stats, pool.block_medians, stage.name});
  }
  return outcome;
}

Result<PlateauChoice> select_stable_plateau(const std::vector<TimerPoint>& points) {
  if (points.empty()) return fail("没有获得可比较的计时器候选");
  std::vector<double> uncertainties;
  for (const TimerPoint& p : points)
    uncertainties.push_back(
        std::max(2.0 * p.stats.stdev / std::sqrt(static_cast<double>(p.stats.count)), 0.0005));
  PlateauChoice choice;
  choice.noise_floor_ms = middle_of(uncertainties);

  double best = std::numeric_limits<double>::infinity();
  for (const TimerPoint& p : points)
    if (!std::isnan(p.stats.median)) best = std::min(best, std::abs(p.stats.median));

  for (std::size_t i = 0; i < points.size(); ++i)
    if (std::abs(points[i].stats.median) <= best + choice.noise_floor_ms) choice.tied.push_back(i);
  if (choice.tied.empty()) return fail("无法选择稳定平台");

  // The lowest request among equals keeps the result from drifting to high values.
  choice.chosen = choice.tied.front();
  for (const std::size_t i : choice.tied)
    if (points[i].requested_ms < points[choice.chosen].requested_ms) choice.chosen = i;

  const auto& medians = points[choice.chosen].block_medians_ms;
  if (medians.size() >= 3) {
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    choice.stable = (*high - *low) <= std::max(2.0 * choice.noise_floor_ms, 0.003);
  }
  return choice;
}

}  // namespace kova::measure

#include "measure/timer/timer_scan.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/text.h"
#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_units.h"

namespace kova::measure {
namespace {

// Every `step` units from `from` to `to` inclusive.
std::vector<std::uint32_t> candidate_grid(std::uint32_t from, std::uint32_t to,
                                          std::uint32_t step) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t r = from; r <= to; r += step) out.push_back(static_cast<std::uint32_t>(r));
  return out;
}

std::uint64_t seed_from_wall_clock(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  if (filetime < platform::kFiletimeUnixEpoch) return 0x9E3779B97F4A7C15ULL;
  return ((filetime - platform::kFiletimeUnixEpoch) * 100) | 1;
}

std::uint64_t distinct_values(const std::vector<TimerPoint>& points, double TimerPoint::*member) {
  std::set<double> seen;
  for (const TimerPoint& p : points) seen.insert(std::round(p.*member * 10000.0));
  return seen.size();
}

// The raised priority class for the whole scan, put back on every path.
class PriorityClassScope {
 public:
  PriorityClassScope(platform::Priorities& priorities, const WarningSink& warn)
      : priorities_(priorities) {
    previous_ = priorities_.current_priority_class().value_or(0);
    auto raised = priorities_.set_current_priority_class(platform::priority::kHighClass);
    if (!raised && raised.error().code != 0 && warn)
      warn("计时器隔离探针无法进入高优先级，结果可能更嘈杂");
  }
  ~PriorityClassScope() {
    if (previous_ != 0) (void)priorities_.set_current_priority_class(previous_);
  }
  PriorityClassScope(const PriorityClassScope&) = delete;
  PriorityClassScope& operator=(const PriorityClassScope&) = delete;

 private:
  platform::Priorities& priorities_;
  std::uint32_t previous_ = 0;
};

}  // namespace

Result<TimerScanResult> scan_timer_resolutions(platform::Platform& platform, TimerFunctions& timer,
                                               double lower_ms, double upper_ms,
                                               std::uint64_t budget, const WarningSink& warn) {
  if (budget < 96 || budget > 360) return fail("扫描预算必须在 96..=360");
  const std::uint64_t started_ns = platform.clock.monotonic_ns();
  auto frequency = qpc_frequency(platform.timing);
  if (!frequency) return std::unexpected(frequency.error());

  const auto query = timer.ntdll.query_timer_resolution(timer.query);
  if (!platform::ntstatus::succeeded(query.status))
    return fail("NtQueryTimerResolution: " + text::hex32(query.status));
  const double legal_min_ms = units_to_ms(std::min(query.maximum, query.minimum));
  const double legal_max_ms = units_to_ms(std::max(query.maximum, query.minimum));

  // fmax/fmin take the other operand where one is NaN.
  const double low = std::fmax(legal_min_ms, lower_ms);
  const double high = std::fmin(legal_max_ms, std::fmax(low, upper_ms));
  if (low > high)
    return fail("本机合法范围 " + four_decimals(legal_min_ms) + "–" + four_decimals(legal_max_ms) +
                " ms 不包含扫描区间");

  // A background process's request may be ignored unless it opts out; a refusal
  // leaves the scan worth running.
  (void)platform.priorities.set_current_power_throttling(
      {platform::kPowerThrottlingCurrentVersion, platform::kPowerThrottlingIgnoreTimerResolution,
       0});
  PriorityClassScope priority(platform.priorities, warn);
  std::uint64_t random_state = seed_from_wall_clock(platform.clock);

  const StageParameters coarse_parameters = coarse_stage(budget);
  auto coarse = measure_timer_stage(
      timer, platform.timing,
      candidate_grid(ms_to_units(low), ms_to_units(high), coarse_parameters.step_units),
      coarse_parameters, *frequency, random_state);
  if (!coarse) return std::unexpected(coarse.error());
  auto coarse_choice = select_stable_plateau(coarse->points);
  if (!coarse_choice) return std::unexpected(coarse_choice.error());
  const double centre = coarse->points[coarse_choice->chosen].requested_ms;

  const StageParameters fine_parameters = fine_stage(budget);
  const double fine_low = std::fmax(low, centre - 0.02);
  const double fine_high = std::fmin(high, centre + 0.02);
  auto fine = measure_timer_stage(
      timer, platform.timing,
      candidate_grid(ms_to_units(fine_low), ms_to_units(fine_high), fine_parameters.step_units),
      fine_parameters, *frequency, random_state);
  if (!fine) return std::unexpected(fine.error());
  auto fine_choice = select_stable_plateau(fine->points);
  if (!fine_choice) return std::unexpected(fine_choice.error());

  TimerScanResult result;
  result.best_ms = fine->points[fine_choice->chosen].requested_ms;
  result.legal_min_ms = legal_min_ms;
  result.legal_max_ms = legal_max_ms;
  result.noise_floor_ms = fine_choice->noise_floor_ms;
  result.stable_across_blocks = fine_choice->stable;
  result.statistically_unique = fine_choice->tied.size() == 1;
  if (fine_choice->tied.size() >= 2) {
    TiedRange range{fine->points[fine_choice->tied.front()].requested_ms,
                    fine->points[fine_choice->tied.front()].requested_ms};
    for (const std::size_t i : fine_choice->tied) {
      range.low = std::min(range.low, fine->points[i].requested_ms);
      range.high = std::max(range.high, fine->points[i].requested_ms);
    }
    result.tied_range.range = range;
  }
  result.points = coarse->points;
  result.points.insert(result.points.end(), fine->points.begin(), fine->points.end());
  std::stable_sort(result.points.begin(), result.points.end(),
                   [](const TimerPoint& a, const TimerPoint& b) {
                     return std::strong_order(a.requested_ms, b.requested_ms) < 0;
                   });
  result.requested_value_count = distinct_values(result.points, &TimerPoint::requested_ms);
  result.actual_value_count = distinct_values(result.points, &TimerPoint::actual_ms);
  result.platform_collapsed = result.requested_value_count >= 2 &&
                              result.actual_value_count < result.requested_value_count &&
                              legal_max_ms > legal_min_ms;
  result.external_pressure = coarse->pressure || fine->pressure || query.current < ms_to_units(low);
  result.elapsed_ms = (platform.clock.monotonic_ns() - started_ns) / 1'000'000;
  return result;
}

}  // namespace kova::measure

/*
 * Runs the comparison on the calling thread. run_timer_experiment takes the timer guard, notes the
 * request held so far, raises the thread priority and hands over to measure_rounds, which switches
 * the request off and on and samples sleeps on both sides. The old request and a known old
 * priority are put back before the outcome of the rounds is looked at. Only then are the rounds
 * folded into one phase per side and the difference of their medians held against their spread.
 */
#include "measure/timer_experiment.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_units.h"
#include "tweaks/measured/timer_resolution.h"

namespace kova::measure {
namespace {

// Slept after each switch of the request and before sampling. A round switches twice, so three
// rounds spend 6 × 250 = 1500 ms here.
constexpr std::uint32_t kPauseAfterChangeMs = 250;
constexpr std::uint64_t kSamplesPerSide = 80;
// Marks a priority that could not be read; run_timer_experiment then has no old value and skips
// setting one.
constexpr int kThreadPriorityErrorReturn = 0x7FFFFFFF;

// The larger value each time, from `start`; NaN values are passed over.
double fold_max(double start, double value) {
  return std::isnan(value) ? start : std::max(start, value);
}

// One entry per round on each side; on success both hold `rounds` entries and equal indexes belong
// to the same round.
struct Measured {
  std::vector<Stats> before;
  std::vector<Stats> after;
};

// Returns at the first failure with the request as that step left it; putting the earlier one back
// is the caller's work.
Result<Measured> measure_rounds(tweaks::TweakContext& context, double target_ms,
                                std::uint8_t rounds) {
  platform::Platform& platform = context.platform;
  tweaks::TimerProcessState& timer = context.state.timer;
  Measured out;
  out.before.reserve(rounds);
  out.after.reserve(rounds);
  for (std::uint8_t round = 0; round < rounds; ++round) {
    // From the second round on, the request of the round before is still active here and would
    // distort the `before` side.
    if (auto released = tweaks::replace_timer_request(platform, timer, false, 0); !released)
      return std::unexpected(released.error());
    platform.timing.sleep(kPauseAfterChangeMs);
    auto before = measure_sleep_statistics(platform.timing, kSamplesPerSide);
    if (!before) return std::unexpected(before.error());
    out.before.push_back(*before);

    auto range = tweaks::query_timer_resolution(platform);
    if (!range) return std::unexpected(range.error());
    auto value = tweaks::validate_timer_target(target_ms, units_to_ms(range->finest()),
                                               units_to_ms(range->coarsest()));
    if (!value) return std::unexpected(value.error());
    if (auto requested = tweaks::replace_timer_request(platform, timer, true, *value); !requested)
      return std::unexpected(requested.error());
    platform.timing.sleep(kPauseAfterChangeMs);
    auto after = measure_sleep_statistics(platform.timing, kSamplesPerSide);
    if (!after) return std::unexpected(after.error());
    out.after.push_back(*after);
  }
  return out;
}

}  // namespace

double median_of(std::vector<double> values) {
  // NaN values have a place in the total order, whereas plain `<` would give std::sort an invalid
  // ordering. {1, 10, 2, 3} becomes 1, 2, 3, 10 and yields (2 + 3) / 2 = 2.5.
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

TimerExperimentPhase summarize_experiment_phase(const std::vector<Stats>& rounds) {
  TimerExperimentPhase phase;
  std::vector<double> p99, iqr;
  for (const Stats& s : rounds) {
    phase.round_medians_ms.push_back(s.median);
    p99.push_back(s.p99);
    iqr.push_back(s.iqr);
    phase.max_delta_ms = fold_max(phase.max_delta_ms, s.max);
  }
  // median_of sorts its own copy, so round_medians_ms keeps the order of the rounds.
  phase.median_delta_ms = median_of(phase.round_medians_ms);
  phase.p99_delta_ms = median_of(p99);
  phase.iqr_ms = median_of(iqr);
  return phase;
}

bool improvement_is_clear(double improvement_ms, double before_iqr_ms, double after_iqr_ms) {
  // The absolute value lets a worsening count as clear too. With spreads 0.02 and NaN the bar is
  // 0.02: -0.03 passes, 0.02 does not.
  return std::abs(improvement_ms) > fold_max(fold_max(0.001, before_iqr_ms), after_iqr_ms);
}

Result<TimerExperimentResult> run_timer_experiment(tweaks::TweakContext& context, double target_ms,
                                                   std::uint8_t rounds) {
  if (rounds != 1 && rounds != 3) return fail("测试轮数只支持 1 或 3");
  platform::Platform& platform = context.platform;
  tweaks::TimerProcessState& timer = context.state.timer;
  auto guard = tweaks::begin_timer_operation(timer, "运行前后测试");
  if (!guard) return std::unexpected(guard.error());
  const tweaks::OwnedTimerSnapshot previous = tweaks::read_owned_timer_request(timer);
  // Has to precede the rounds, since a later reading would reflect the experiment's own request.
  auto start = tweaks::query_timer_resolution(platform);
  if (!start) return std::unexpected(start.error());
  const std::uint32_t target_units = ms_to_units(target_ms);

  const int previous_priority =
      platform.priorities.current_thread_priority().value_or(kThreadPriorityErrorReturn);
  (void)platform.priorities.set_current_thread_priority(platform::priority::kThreadHighest);
  auto measured = measure_rounds(context, target_ms, rounds);
  // Runs even when a round failed; returning on `measured` before this point would leave the
  // experiment's request active.
  auto restored = tweaks::replace_timer_request(platform, timer, previous.owned, previous.value);
  if (previous_priority != kThreadPriorityErrorReturn)
    (void)platform.priorities.set_current_thread_priority(previous_priority);
  if (!measured) return std::unexpected(measured.error());
  if (!restored) return std::unexpected(restored.error());

  TimerExperimentResult result;
  result.target_ms = target_ms;
  result.rounds = rounds;
  result.before = summarize_experiment_phase(measured->before);
  result.after = summarize_experiment_phase(measured->after);
  result.median_improvement_ms = result.before.median_delta_ms - result.after.median_delta_ms;
  result.statistically_clear =
      improvement_is_clear(result.median_improvement_ms, result.before.iqr_ms, result.after.iqr_ms);
  // Saturates instead of wrapping near the top. For 5000 target units the limit is 5100, so with
  // no request of our own a starting resolution of 5100 counts as external pressure and 5101 does
  // not.
  const std::uint32_t threshold = target_units > UINT32_MAX - 100 ? UINT32_MAX : target_units + 100;
  result.external_pressure = !previous.owned && start->current <= threshold;
  result.restored = true;
  if (rounds == 1) result.warning = kOneRoundWarning;
  return result;
}

}  // namespace kova::measure

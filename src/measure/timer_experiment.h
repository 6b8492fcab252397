#pragma once
// The before/after timer experiment: Sleep(1) overshoot without and with the
// application's own timer request at the target, alternated over 1 or 3 rounds, and
// whether the difference stands out of the noise.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "measure/stats.h"
#include "tweaks/tweak_context.h"

namespace kova::measure {

struct TimerExperimentPhase {
  double median_delta_ms = 0;
  double p99_delta_ms = 0;
  double max_delta_ms = 0;
  double iqr_ms = 0;
  std::vector<double> round_medians_ms;

  static auto json_record() {
    using namespace json;
    using P = TimerExperimentPhase;
    return record<P>("TimerExperimentPhase", field("median_delta_ms", &P::median_delta_ms),
                     field("p99_delta_ms", &P::p99_delta_ms),
                     field("max_delta_ms", &P::max_delta_ms), field("iqr_ms", &P::iqr_ms),
                     field("round_medians_ms", &P::round_medians_ms));
  }
};

inline constexpr const char* kOneRoundWarning = "仅 1 轮容易受调度波动影响，建议用 3 轮确认。";

struct TimerExperimentResult {
  double target_ms = 0;
  std::uint8_t rounds = 0;
  TimerExperimentPhase before;
  TimerExperimentPhase after;
  double median_improvement_ms = 0;
  bool statistically_clear = false;
  bool external_pressure = false;
  bool restored = true;
  std::optional<std::string> warning;

  static auto json_record() {
    using namespace json;
    using R = TimerExperimentResult;
    return record<R>("TimerExperimentResult", field("target_ms", &R::target_ms),
                     field("rounds", &R::rounds), field("before", &R::before),
                     field("after", &R::after),
                     field("median_improvement_ms", &R::median_improvement_ms),
                     field("statistically_clear", &R::statistically_clear),
                     field("external_pressure", &R::external_pressure),
                     field("restored", &R::restored), optional_field("warning", &R::warning));
  }
};

// Middle value (odd count) or mean of the two middle values (even count), in the
// IEEE total order; never called with no values.
double median_of(std::vector<double> values);
TimerExperimentPhase summarize_experiment_phase(const std::vector<Stats>& rounds);
// The improvement stands out of the larger spread of the two sides (at least 1 µs);
// a NaN spread is passed over, a NaN improvement is never clear.
bool improvement_is_clear(double improvement_ms, double before_iqr_ms, double after_iqr_ms);

Result<TimerExperimentResult> run_timer_experiment(tweaks::TweakContext& context, double target_ms,
                                                   std::uint8_t rounds);

}  // namespace kova::measure

#pragma once
// The fixed-load sensor baseline run as the Vav measurements drive it: bounds on the
// plan, the warm-up, the planned rounds, and at most one confirmation round that the
// caller's predicate asks for and the time budget allows. The measuring itself is the
// round source's.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"

namespace kova::tuning::vav {

// What measures: the thermal warm-up, one round under the fixed load, and the fields of
// the report that summarise the captured rounds (quality, repeatability, issues).
class RoundSource {
 public:
  virtual ~RoundSource() = default;
  virtual Result<ThermalWarmupReport> warm_up(const SensorBaselineConfig& config) = 0;
  // Absent when the run stopped before this round (`index` is 1-based).
  virtual Result<std::optional<SensorBaselineRound>> capture_round(
      std::uint32_t index, const SensorBaselineConfig& config) = 0;
  virtual void summarize(SensorBaselineReport& report) = 0;
};

using RoundPredicate = std::function<bool(const std::vector<SensorBaselineRound>&)>;

struct VavConfirmationPolicy {
  // Latest monotonic end (ns) of the confirmation round; absent means no time limit.
  std::optional<std::uint64_t> deadline_ns;
  RoundPredicate predicate;
};

inline constexpr std::uint64_t kConfirmationRoundMarginMs = 500;

// True when a round of `duration_ms` started at `now_ns` ends, with the margin, strictly
// before the deadline; an overflowing sum refuses.
bool confirmation_round_fits(std::uint64_t now_ns, std::uint64_t duration_ms,
                             std::optional<std::uint64_t> deadline_ns);

Result<SensorBaselineReport> run_sensor_baseline(const SensorBaselineConfig& config,
                                                 const VavConfirmationPolicy* policy,
                                                 RoundSource& source, platform::Clock& clock);

}  // namespace kova::tuning::vav

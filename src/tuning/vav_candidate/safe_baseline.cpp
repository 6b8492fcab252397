#include "tuning/vav_candidate/safe_baseline.h"

#include "tuning/power_limit/linkage_probe.h"

namespace kova::tuning::vav {

Result<SensorBaselineReport> no_latest_safe_baseline(std::uint64_t) {
  return fail(power_limit::kNoSafeBaseline);
}

}  // namespace kova::tuning::vav

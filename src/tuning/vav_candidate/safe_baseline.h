#pragma once
// Where the Vav writes and the read-only observation find the latest safe baseline:
// a passed sensor baseline no older than a given age. Nothing stores one in this
// build, so the production lookup always answers that there is none; callers take the
// lookup as a value so that the measurements can be driven with a scripted one.
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"

namespace kova::tuning::vav {

using LatestSafeBaseline = std::function<Result<SensorBaselineReport>(std::uint64_t max_age_ms)>;

// "尚无通过的安全基线", whatever the age.
Result<SensorBaselineReport> no_latest_safe_baseline(std::uint64_t max_age_ms);

}  // namespace kova::tuning::vav

#pragma once
// The hard safety check of a Vav measurement run: every planned round captured and
// clean, the warm-up not stopped, the peak strictly below the thermal limit and no
// new WHEA error or unexpected shutdown on a reliable fault delta.
#include <cstdint>

#include "tuning/vav_rounds/sensor_baseline_records.h"

namespace kova::tuning::vav {

bool vav_hard_safety_check(const SensorBaselineReport& run, std::uint32_t round_count);

}  // namespace kova::tuning::vav

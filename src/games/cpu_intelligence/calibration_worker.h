#pragma once
// The measurement of one CPU Set: a thread restricts itself to it, counts how many
// steps of a busy loop fit into fixed windows and times short sleeps. It runs on a
// thread of its own, which it leaves restricted (the thread ends with it).
#include <cstdint>
#include <stop_token>

#include "core/result.h"
#include "games/cpu_intelligence/cpu_scoring.h"
#include "platform/platform.h"

namespace kova::games {

// A stop ends the measurement within one window, as a failure with `stopped_text`.
Result<CpuSetMeasurement> calibration_worker_body(platform::Platform& platform, std::uint32_t cpu_set_id,
                                                  const std::stop_token& stop = {},
                                                  const char* stopped_text = "");

// Sleeps 1 ms on a high-resolution waitable timer, or with Sleep where such a timer
// cannot be created, set or waited on.
void sleep_one_millisecond(platform::Platform& platform);

}  // namespace kova::games

#pragma once
// A sleep that a stop cuts short. It sleeps on the platform clock in short slices,
// so a simulated clock still moves by the whole time, and looks at the token between
// them: no callback runs on the stopping thread, so no wake-up can be lost.
#include <algorithm>
#include <chrono>
#include <stop_token>

#include "platform/clock.h"

namespace kova::platform {

// The longest a stop waits to be seen.
inline constexpr std::chrono::milliseconds kStopLookInterval{50};

// Sleeps `duration` unless `stop` is requested first; false when it was (before the
// sleep or during it).
inline bool sleep_unless_stopped(Clock& clock, std::chrono::nanoseconds duration, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (duration.count() <= 0) return true;
    const std::chrono::nanoseconds slice = std::min<std::chrono::nanoseconds>(duration, kStopLookInterval);
    clock.sleep_for(slice);
    duration -= slice;
  }
  return false;
}

}  // namespace kova::platform

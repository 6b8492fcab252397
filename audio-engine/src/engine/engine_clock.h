#pragma once
// The engine's Unix-millisecond clock for the store's time stamps.
#include <cstdint>

#include "engine/engine_error.h"
#include "platform/clock.h"

namespace kova::audio {

// System time since 1970-01-01 UTC in milliseconds; "clock_error" while the clock
// reads a time before 1970.
EngineResult<std::uint64_t> now_unix_ms(platform::Clock& clock);

}  // namespace kova::audio

#include "engine/engine_clock.h"

namespace kova::audio {

EngineResult<std::uint64_t> now_unix_ms(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  if (filetime < platform::kFiletimeUnixEpoch) return engine_fail("clock_error", "second time provided was later than self");
  return (filetime - platform::kFiletimeUnixEpoch) / 10'000;
}

}  // namespace kova::audio

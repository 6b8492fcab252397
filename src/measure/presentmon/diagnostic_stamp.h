#pragma once
// The stamp in the names of the diagnostic's temporary files: the system time in
// nanoseconds since 1970-01-01 UTC, 0 while the clock reads an earlier time.
#include <cstdint>

#include "platform/clock.h"

namespace kova::measure {

inline std::uint64_t diagnostic_file_stamp(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  return filetime < platform::kFiletimeUnixEpoch ? 0
                                                 : (filetime - platform::kFiletimeUnixEpoch) * 100;
}

}  // namespace kova::measure

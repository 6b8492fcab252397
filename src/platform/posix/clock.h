#pragma once
#include "platform/clock.h"

namespace kova::platform::posix {

// The host's real-time and monotonic clocks.
class RealClock final : public Clock {
 public:
  std::uint64_t precise_filetime() override;
  std::uint64_t monotonic_ns() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace kova::platform::posix

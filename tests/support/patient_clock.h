#pragma once
// Real time, with every sleep of the application's side lasting six times as long: the
// client gives a starting sidecar a fixed number of paced open attempts, and a child of
// the sanitized build on a loaded machine may need longer than they last.
#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/posix/clock.h"

namespace kova::testing {

class PatientClock final : public platform::Clock {
 public:
  std::uint64_t precise_filetime() override { return real_.precise_filetime(); }
  std::uint64_t monotonic_ns() override { return real_.monotonic_ns(); }
  void sleep_for(std::chrono::nanoseconds duration) override { real_.sleep_for(duration * 6); }

 private:
  platform::posix::RealClock real_;
};

}  // namespace kova::testing

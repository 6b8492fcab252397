#pragma once
// Real time, with every sleep lasting six times as long (KOVA_SIM_CLOCK=patient): a
// program that gives a starting child a fixed number of paced attempts (the sidecar
// client) on a loaded test machine, where a sanitized child may need longer than they
// last.
#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/posix/clock.h"

namespace kova::platform::sim {

class PatientClock final : public Clock {
 public:
  std::uint64_t precise_filetime() override { return real_.precise_filetime(); }
  std::uint64_t monotonic_ns() override { return real_.monotonic_ns(); }
  void sleep_for(std::chrono::nanoseconds duration) override { real_.sleep_for(duration * 6); }

 private:
  posix::RealClock real_;
};

}  // namespace kova::platform::sim

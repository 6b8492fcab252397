#pragma once
// The system's clocks: the precise wall clock, the performance counter, sleeps and
// the boot's start time.
#include <cstdint>

#include "platform/boot.h"
#include "platform/clock.h"
#include "platform/performance_timing.h"

namespace kova::platform::win32 {

class Win32Clock final : public Clock {
 public:
  Win32Clock();
  std::uint64_t precise_filetime() override;
  std::uint64_t monotonic_ns() override;
  void sleep_for(std::chrono::nanoseconds duration) override;

 private:
  std::int64_t frequency_ = 1;
};

class Win32PerformanceTiming final : public PerformanceTiming {
 public:
  SysResult<std::int64_t> query_performance_frequency() override;
  SysResult<std::int64_t> query_performance_counter() override;
  void sleep(std::uint32_t milliseconds) override;
};

// The boot time the kernel recorded (SystemTimeOfDayInformation).
class Win32Boot final : public Boot {
 public:
  std::uint64_t boot_started_unix_ms() override;
};

}  // namespace kova::platform::win32

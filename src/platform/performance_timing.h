#pragma once
// The high-resolution performance counter (QueryPerformanceFrequency,
// QueryPerformanceCounter) and the thread sleep of the system (Sleep), whose wake-up
// follows the system timer resolution in force.
#include <cstdint>

#include "platform/sys_error.h"

namespace kova::platform {

class PerformanceTiming {
 public:
  virtual ~PerformanceTiming() = default;
  // Counter ticks per second.
  virtual SysResult<std::int64_t> query_performance_frequency() = 0;
  virtual SysResult<std::int64_t> query_performance_counter() = 0;
  // Sleep(milliseconds): the thread wakes at the first timer tick at least that long
  // after the call; 0 gives up the rest of the time slice.
  virtual void sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace kova::platform

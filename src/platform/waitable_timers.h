#pragma once
// Waitable timers (CreateWaitableTimerExW, SetWaitableTimer, WaitForSingleObject,
// CloseHandle). A high-resolution timer wakes its waiter at the due time itself, not
// at the next tick of the system timer that Sleep follows.
#include <cstdint>

#include "platform/sys_error.h"

namespace kova::platform {

inline constexpr std::uint32_t kCreateWaitableTimerHighResolution = 0x00000002;
inline constexpr std::uint32_t kTimerAllAccess = 0x001F0003;

struct TimerHandle {
  std::uintptr_t value = 0;
};

class WaitableTimers {
 public:
  virtual ~WaitableTimers() = default;
  // CreateWaitableTimerExW(no attributes, no name, flags, access); systems without
  // high-resolution timers refuse the flag with ERROR_INVALID_PARAMETER.
  virtual SysResult<TimerHandle> create_timer(std::uint32_t flags, std::uint32_t access) = 0;
  // SetWaitableTimer with a relative due time (a negative LARGE_INTEGER), in 100-ns
  // units, no period, no completion routine.
  virtual SysResult<void> set_relative(TimerHandle timer, std::uint64_t due_100ns) = 0;
  // WaitForSingleObject(timer, INFINITE): returns once the timer is signalled.
  virtual SysResult<void> wait(TimerHandle timer) = 0;
  virtual SysResult<void> close(TimerHandle timer) = 0;
};

}  // namespace kova::platform

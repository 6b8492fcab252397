#pragma once
// The system timer: the ntdll resolution calls through the entry points the caller
// resolved, and waitable timers.
#include "platform/ntdll_timer.h"
#include "platform/waitable_timers.h"

namespace kova::platform::win32 {

class Win32NtdllTimer final : public NtdllTimer {
 public:
  TimerResolutionQuery query_timer_resolution(EntryPoint nt_query_timer_resolution) override;
  TimerResolutionSet set_timer_resolution(EntryPoint nt_set_timer_resolution, std::uint32_t desired,
                                          bool set) override;
};

class Win32WaitableTimers final : public WaitableTimers {
 public:
  SysResult<TimerHandle> create_timer(std::uint32_t flags, std::uint32_t access) override;
  SysResult<void> set_relative(TimerHandle timer, std::uint64_t due_100ns) override;
  SysResult<void> wait(TimerHandle timer) override;
  SysResult<void> close(TimerHandle timer) override;
};

}  // namespace kova::platform::win32

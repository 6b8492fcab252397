#include "platform/win32/win32_timers.h"

#include <windows.h>

#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using NtQueryTimerResolutionCall = LONG(NTAPI*)(ULONG*, ULONG*, ULONG*);
using NtSetTimerResolutionCall = LONG(NTAPI*)(ULONG, BOOLEAN, ULONG*);

template <class Call>
Call entry_of(EntryPoint entry) {
  return reinterpret_cast<Call>(entry.value);
}

HANDLE handle_of(TimerHandle timer) { return reinterpret_cast<HANDLE>(timer.value); }

}  // namespace

TimerResolutionQuery Win32NtdllTimer::query_timer_resolution(EntryPoint nt_query_timer_resolution) {
  if (!nt_query_timer_resolution.value)
    return TimerResolutionQuery{.status = ntstatus::kAccessViolation};
  ULONG maximum = 0, minimum = 0, current = 0;
  const LONG status =
      entry_of<NtQueryTimerResolutionCall>(nt_query_timer_resolution)(&maximum, &minimum, &current);
  return TimerResolutionQuery{static_cast<std::uint32_t>(status), maximum, minimum, current};
}

TimerResolutionSet Win32NtdllTimer::set_timer_resolution(EntryPoint nt_set_timer_resolution,
                                                         std::uint32_t desired, bool set) {
  if (!nt_set_timer_resolution.value)
    return TimerResolutionSet{.status = ntstatus::kAccessViolation};
  ULONG actual = 0;
  const LONG status = entry_of<NtSetTimerResolutionCall>(nt_set_timer_resolution)(
      desired, set ? TRUE : FALSE, &actual);
  return TimerResolutionSet{static_cast<std::uint32_t>(status), actual};
}

SysResult<TimerHandle> Win32WaitableTimers::create_timer(std::uint32_t flags,
                                                         std::uint32_t access) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, flags, access);
  if (!timer) return last_fail();
  return TimerHandle{reinterpret_cast<std::uintptr_t>(timer)};
}

SysResult<void> Win32WaitableTimers::set_relative(TimerHandle timer, std::uint64_t due_100ns) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(due_100ns);
  if (!SetWaitableTimer(handle_of(timer), &due, 0, nullptr, nullptr, FALSE)) return last_fail();
  return {};
}

SysResult<void> Win32WaitableTimers::wait(TimerHandle timer) {
  if (WaitForSingleObject(handle_of(timer), INFINITE) != WAIT_OBJECT_0) return last_fail();
  return {};
}

SysResult<void> Win32WaitableTimers::close(TimerHandle timer) {
  if (!CloseHandle(handle_of(timer))) return last_fail();
  return {};
}

}  // namespace kova::platform::win32

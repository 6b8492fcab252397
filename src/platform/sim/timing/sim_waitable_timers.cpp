#include "platform/sim/timing/sim_waitable_timers.h"

#include <chrono>

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kKnownFlags = kCreateWaitableTimerHighResolution | 0x1;  // and CREATE_WAITABLE_TIMER_MANUAL_RESET

}  // namespace

SysResult<TimerHandle> SimWaitableTimers::create_timer(std::uint32_t flags, std::uint32_t access) {
  if (auto code = faults_.check("CreateWaitableTimerExW")) return sys_fail(*code);
  if ((flags & ~kKnownFlags) != 0 || access == 0) return sys_fail(win32::kInvalidParameter);
  std::lock_guard lock(mutex_);
  const std::uintptr_t handle = next_handle_;
  next_handle_ += 4;
  timers_[handle] = Timer{(flags & kCreateWaitableTimerHighResolution) != 0, 0};
  return TimerHandle{handle};
}

SysResult<void> SimWaitableTimers::set_relative(TimerHandle timer, std::uint64_t due_100ns) {
  if (auto code = faults_.check("SetWaitableTimer")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(timer.value);
  if (it == timers_.end()) return sys_fail(win32::kInvalidHandle);
  it->second.due_ns = timing_.now_ns() + due_100ns * 100;
  return {};
}

SysResult<void> SimWaitableTimers::wait(TimerHandle timer) {
  if (auto code = faults_.check("WaitForSingleObject")) return sys_fail(*code);
  std::uint64_t due = 0;
  bool high_resolution = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = timers_.find(timer.value);
    if (it == timers_.end()) return sys_fail(win32::kInvalidHandle);
    due = it->second.due_ns;
    high_resolution = it->second.high_resolution;
  }
  // A timer never set never signals; the waiter would wait forever, which no caller
  // of this machine does: it is refused instead of hanging the program.
  if (due == 0) return sys_fail(win32::kInvalidParameter);
  std::uint64_t wake = due;
  if (!high_resolution) {
    // A plain timer signals on the system timer's tick, as Sleep does (15.625 ms).
    constexpr std::uint64_t tick = 15'625'000;
    wake = (due + tick - 1) / tick * tick;
  }
  timing_.wake_at(wake);
  return {};
}

SysResult<void> SimWaitableTimers::close(TimerHandle timer) {
  if (auto code = faults_.check("CloseHandle")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  if (timers_.erase(timer.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

}  // namespace kova::platform::sim

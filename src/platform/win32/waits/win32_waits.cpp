#include "platform/win32/waits/win32_waits.h"

#include <windows.h>

#include <vector>

#include "platform/win32/waits/native_event.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

SysResult<void> done_or_last_error(BOOL done) {
  if (!done) return last_fail();
  return {};
}

// A wait's DWORD as the platform answers it: WAIT_FAILED carries the thread's last
// error, every other value (WAIT_OBJECT_0 + n, WAIT_TIMEOUT) none.
WaitAnswer wait_answer(DWORD result) {
  if (result == WAIT_FAILED) return WaitAnswer{kWaitFailed, GetLastError()};
  return WaitAnswer{result, 0};
}

constexpr std::uint64_t kNsPerMs = 1'000'000;

class SlimMonitor final : public Monitor {
 public:
  explicit SlimMonitor(Clock& clock) : clock_(clock) {}
  void lock() override { AcquireSRWLockExclusive(&lock_); }
  void unlock() override { ReleaseSRWLockExclusive(&lock_); }
  void wait() override { SleepConditionVariableSRW(&condition_, &lock_, INFINITE, 0); }
  bool wait_until(std::uint64_t deadline_ns) override {
    const std::uint64_t now = clock_.monotonic_ns();
    if (now >= deadline_ns) return false;
    // Whole milliseconds, rounded up so the wait never ends before its deadline;
    // the longest finite time-out stays below INFINITE.
    const std::uint64_t ms = (deadline_ns - now + kNsPerMs - 1) / kNsPerMs;
    const DWORD timeout = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (SleepConditionVariableSRW(&condition_, &lock_, timeout, 0)) return true;
    // ERROR_TIMEOUT: the timer's granularity may still end it a little early.
    return clock_.monotonic_ns() < deadline_ns;
  }
  void notify_all() override { WakeAllConditionVariable(&condition_); }

 private:
  Clock& clock_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace

SysResult<EventHandle> Win32Waits::create_event(bool manual_reset, bool initially_signalled) {
  HANDLE event = CreateEventW(nullptr, manual_reset, initially_signalled, nullptr);
  if (!event) return last_fail();
  return static_cast<EventHandle>(reinterpret_cast<std::uintptr_t>(event));
}

SysResult<void> Win32Waits::set_event(EventHandle event) { return done_or_last_error(SetEvent(native_event(event))); }

SysResult<void> Win32Waits::reset_event(EventHandle event) {
  return done_or_last_error(ResetEvent(native_event(event)));
}

SysResult<void> Win32Waits::close_handle(EventHandle event) {
  return done_or_last_error(CloseHandle(native_event(event)));
}

WaitAnswer Win32Waits::wait_for_single_object(EventHandle event, std::uint32_t timeout_ms) {
  return wait_answer(WaitForSingleObject(native_event(event), timeout_ms));
}

WaitAnswer Win32Waits::wait_for_multiple_objects(std::span<const EventHandle> events, std::uint32_t timeout_ms) {
  std::vector<HANDLE> handles;
  handles.reserve(events.size());
  for (const EventHandle event : events) handles.push_back(native_event(event));
  // The system itself refuses no handles or more than MAXIMUM_WAIT_OBJECTS.
  return wait_answer(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout_ms));
}

std::unique_ptr<Monitor> Win32Waits::create_monitor(const std::string&) {
  return std::make_unique<SlimMonitor>(clock_);
}

std::unique_ptr<ClockMembership> Win32Waits::join_clock(const std::string&) {
  return std::make_unique<ClockMembership>();
}

}  // namespace kova::platform::win32

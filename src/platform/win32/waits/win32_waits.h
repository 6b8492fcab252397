#pragma once
#include "platform/clock.h"
#include "platform/waits.h"

namespace kova::platform::win32 {

// Kernel events (CreateEventW, SetEvent, ResetEvent, CloseHandle) and the waits on
// them, whose answers are the system's own WAIT_* values and GetLastError codes. A
// monitor is a slim reader/writer lock with a condition variable, its deadlines read
// on `clock` (the performance counter). Joining the clock changes nothing: this
// machine runs on real time.
class Win32Waits final : public Waits {
 public:
  explicit Win32Waits(Clock& clock) : clock_(clock) {}
  SysResult<EventHandle> create_event(bool manual_reset, bool initially_signalled) override;
  SysResult<void> set_event(EventHandle event) override;
  SysResult<void> reset_event(EventHandle event) override;
  SysResult<void> close_handle(EventHandle event) override;
  WaitAnswer wait_for_single_object(EventHandle event, std::uint32_t timeout_ms) override;
  WaitAnswer wait_for_multiple_objects(std::span<const EventHandle> events, std::uint32_t timeout_ms) override;
  std::unique_ptr<Monitor> create_monitor(const std::string& name) override;
  std::unique_ptr<ClockMembership> join_clock(const std::string& name) override;

 private:
  Clock& clock_;
};

}  // namespace kova::platform::win32

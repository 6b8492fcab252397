#pragma once
// Kernel events and the waits on them (CreateEventW, SetEvent, WaitForSingleObject,
// WaitForMultipleObjects with any-of and a time-out), and a monitor: a lock with a
// condition that a channel between two threads waits on, with or without a deadline.
//
// On the simulated machine a program may run on virtual time (the scheduler clock of
// sim/timing/sim_waits.h): a thread that joins the clock waits only through this area
// or the clock's sleep, time jumps to the earliest deadline when every joined thread
// waits, and a signal or a notify wakes its waiter at the current instant. A thread
// joins for its whole life (`join_clock` at its start); on real time joining changes
// nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <functional>

#include "platform/processes.h"
#include "platform/sys_error.h"
#include "platform/threads.h"

namespace kova::platform {

// A HANDLE of an event; 0 is no handle.
using EventHandle = std::uint64_t;

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
// kInfinite (no time-out) is the one of platform/processes.h.

// What a wait answers: kWaitObject0 + index of the signalled handle, kWaitTimeout, or
// kWaitFailed with the Win32 error.
struct WaitAnswer {
  std::uint32_t result = kWaitFailed;
  std::uint32_t error = 0;
};

// A lock and its condition. Held through std::unique_lock<Monitor>.
class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // With the monitor held: lets it go, waits for a notify, takes it again. A caller
  // loops on its own condition (a wake-up may be early).
  virtual void wait() = 0;
  // As wait, until the monotonic reading reaches `deadline_ns`; false once it has.
  virtual bool wait_until(std::uint64_t deadline_ns) = 0;
  // Wakes every waiter; called with the monitor held.
  virtual void notify_all() = 0;
};

// A thread's membership of the scheduler clock, left when destroyed.
class ClockMembership {
 public:
  virtual ~ClockMembership() = default;
};

class Waits {
 public:
  virtual ~Waits() = default;
  // CreateEventW(no security, manual_reset, initial state, no name).
  virtual SysResult<EventHandle> create_event(bool manual_reset, bool initially_signalled) = 0;
  virtual SysResult<void> set_event(EventHandle event) = 0;
  virtual SysResult<void> reset_event(EventHandle event) = 0;
  virtual SysResult<void> close_handle(EventHandle event) = 0;
  // A signalled auto-reset event is reset by the wait that it ends.
  virtual WaitAnswer wait_for_single_object(EventHandle event, std::uint32_t timeout_ms) = 0;
  // Any-of: the lowest index among the signalled handles.
  virtual WaitAnswer wait_for_multiple_objects(std::span<const EventHandle> events,
                                               std::uint32_t timeout_ms) = 0;
  virtual std::unique_ptr<Monitor> create_monitor(const std::string& name) = 0;
  // The calling thread joins the scheduler clock under `name` (what a stalled run
  // names it by); nothing on real time.
  virtual std::unique_ptr<ClockMembership> join_clock(const std::string& name) = 0;
};

// A named thread that is a member of the clock for its whole body: the spawner goes
// on only once the thread has joined, so time cannot jump past the thread's start.
// Its end is the caller's to wait for through this area (a monitor), then `join`.
SysResult<std::unique_ptr<Thread>> spawn_clock_thread(Threads& threads, Waits& waits, const std::string& name,
                                                      std::size_t stack_size, std::function<void()> body);

// As spawn_clock_thread for a thread nobody joins: time stands still while its body
// runs and waits only through the clock, and moves on once it has ended.
SysResult<void> spawn_detached_clock_thread(Threads& threads, Waits& waits, const std::string& name,
                                            std::size_t stack_size, std::function<void()> body);

}  // namespace kova::platform

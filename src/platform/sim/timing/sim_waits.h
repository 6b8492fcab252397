#pragma once
// Events, waits and monitors of the simulated machine (platform/waits.h), on one of
// two kinds of time:
//
// - The scheduler clock (virtual time), for a program that owns its time (the drive
//   tools, unit tests). It is then also the program's Clock. A thread that joins it
//   (`join_clock`) waits only through it: its sleeps, event waits and monitor waits.
//   When every joined thread waits, time jumps to the earliest deadline among the
//   waits (and the next signal of a device-signalled event that someone waits on); a
//   signal or a notify wakes its waiter at the current instant and counts it as
//   running at once, so no jump can slip in before it runs. Threads that did not join
//   wait as well, but never hold time back. The run ends (exit code 3, the waits named
//   on stderr) when every joined thread waits and none has a deadline, or when 30 s of
//   wall time pass with a joined thread waiting and time standing still.
// - Following a clock the program does not own (real time): waits last that clock's
//   time and joining changes nothing.
//
// The simulated devices signal their stream events through `arm_periodic_signal`: the
// audio engine sets the event once every device period from the stream's start.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/waits.h"

namespace kova::platform::sim {

inline constexpr int kStalledRunExitCode = 3;

class SimWaits final : public Clock, public Waits {
 public:
  // Virtual time starting at `start_filetime` (wall) and a monotonic 1 s.
  explicit SimWaits(std::uint64_t start_filetime);
  // Follows `clock`.
  explicit SimWaits(Clock& follow);
  ~SimWaits() override;
  SimWaits(const SimWaits&) = delete;
  SimWaits& operator=(const SimWaits&) = delete;

  bool owns_time() const { return follow_ == nullptr; }

  // A thread's membership, as the thread knows it.
  struct Member;

  // Clock.
  std::uint64_t precise_filetime() override;
  std::uint64_t monotonic_ns() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  // A wait on an outside condition: on virtual time it looks again every virtual
  // millisecond (its notifier does not go through the scheduler).
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                  std::uint64_t deadline_ns, const std::function<bool()>& ready) override;

  // Waits.
  SysResult<EventHandle> create_event(bool manual_reset, bool initially_signalled) override;
  SysResult<void> set_event(EventHandle event) override;
  SysResult<void> reset_event(EventHandle event) override;
  SysResult<void> close_handle(EventHandle event) override;
  WaitAnswer wait_for_single_object(EventHandle event, std::uint32_t timeout_ms) override;
  WaitAnswer wait_for_multiple_objects(std::span<const EventHandle> events, std::uint32_t timeout_ms) override;
  std::unique_ptr<Monitor> create_monitor(const std::string& name) override;
  std::unique_ptr<ClockMembership> join_clock(const std::string& name) override;

  // Device side: `event` is set at `first_ns` (monotonic) and every `period_ns` after,
  // until disarmed or closed. The next signal only comes `delay_ns` late.
  void arm_periodic_signal(EventHandle event, std::uint64_t first_ns, std::uint64_t period_ns);
  void disarm_periodic_signal(EventHandle event);
  void delay_next_signal(EventHandle event, std::uint64_t delay_ns);

  // Test API: what runs instead of ending the process when the run stalls (the
  // waits' description is passed); the default prints it and exits with code 3.
  void set_stall_action(std::function<void(const std::string&)> action);
  std::string describe_waits();

 private:
  struct Waiter;
  struct Event;
  class SimMonitor;
  class Membership;

  std::uint64_t now_locked() const;
  // Blocks until the waiter is woken (a signal, a notify or its deadline).
  void block(std::unique_lock<std::mutex>& lock, Waiter& waiter);
  void wake_locked(Waiter& waiter, std::optional<std::uint32_t> signalled);
  void signal_locked(EventHandle handle, Event& event);
  void fire_due_locked();
  void expire_due_locked();
  void advance_locked();
  std::optional<std::uint64_t> next_wake_locked(const Waiter* only) const;
  void describe_waiter(Waiter& waiter, std::string what, std::optional<std::uint64_t> deadline);
  std::string describe_locked() const;
  void stall_locked(const std::string& reason);
  void watch();
  WaitAnswer wait_events(std::span<const EventHandle> events, std::uint32_t timeout_ms);

  Clock* follow_ = nullptr;
  std::uint64_t start_filetime_ = 0;
  std::uint64_t now_ns_ = 1'000'000'000;
  mutable std::mutex mutex_;
  std::list<Waiter*> waiters_;
  std::map<EventHandle, Event> events_;
  EventHandle next_handle_ = 0x104;
  int joined_ = 0;
  int running_joined_ = 0;
  std::function<void(const std::string&)> stall_action_;
  // The watch over wall time, started by the first thread that joins.
  std::thread watcher_;
  std::condition_variable watcher_stop_;
  bool stopping_ = false;
};

}  // namespace kova::platform::sim

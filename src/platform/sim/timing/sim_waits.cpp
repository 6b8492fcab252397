/*
 * Blocks threads and wakes them on events, monitors and deadlines, with one mutex over the shared
 * lists and counters; the _locked functions expect it to be held. A blocking call describes itself
 * in a Waiter on its own stack, and block() lists it until wake_locked() takes it off. On virtual
 * time, advance_locked() moves the clock once no joined thread runs, then fires due signals and
 * expires deadlines. On a followed clock, the waiting threads do that work themselves.
 */
#include "platform/sim/timing/sim_waits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/sys_error.h"

namespace kova::platform::sim {

// The owner is kept so that a thread joined to one SimWaits counts as an outsider in another.
struct SimWaits::Member {
  const SimWaits* owner = nullptr;
  std::string name;
};

namespace {
thread_local SimWaits::Member* t_member = nullptr;  // NOLINT: one per thread by nature
constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr auto kStillWallLimit = std::chrono::seconds(30);
}  // namespace

// Lives on the waiting thread's stack while waiters_ holds a bare pointer to it, so block() must
// not return before wake_locked() has unlisted it.
struct SimWaits::Waiter {
  std::condition_variable condition;
  bool woken = false;
  bool joined = false;
  std::optional<std::uint64_t> deadline;
  std::vector<EventHandle> events;
  const void* monitor = nullptr;
  // Position in events of the one that ended the wait; empty after a notify or a timeout.
  std::optional<std::uint32_t> signalled;
  bool timed_out = false;
  std::string thread;
  std::string what;
};

struct SimWaits::Event {
  bool manual = false;
  bool signalled = false;
  struct Periodic {
    std::uint64_t next_ns = 0;
    std::uint64_t period_ns = 0;
    // Kept apart from next_ns so that a late signal does not shift the later ones: with a 10 ms
    // period, a signal planned for 20 ms and delayed by 3 comes at 23, the next at 30.
    std::uint64_t delay_ns = 0;
    std::uint64_t due() const { return next_ns + delay_ns; }
  };
  std::optional<Periodic> periodic;
};

class SimWaits::SimMonitor final : public Monitor {
 public:
  SimMonitor(SimWaits& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  void wait() override { (void)wait_for(std::nullopt); }
  bool wait_until(std::uint64_t deadline_ns) override { return wait_for(deadline_ns); }
  void notify_all() override {
    std::lock_guard lock(owner_.mutex_);
    for (auto it = owner_.waiters_.begin(); it != owner_.waiters_.end();) {
      // The iterator moves on first, because wake_locked() removes this waiter's node from the
      // list.
      Waiter* w = *it++;
      if (w->monitor == this) owner_.wake_locked(*w, std::nullopt);
    }
  }

 private:
  // Registered with the scheduler before the monitor is let go, so a notify between
  // the two cannot be lost.
  bool wait_for(std::optional<std::uint64_t> deadline) {
    std::unique_lock lock(owner_.mutex_);
    Waiter w;
    owner_.describe_waiter(w, "monitor " + name_, deadline);
    w.monitor = this;
    mutex_.unlock();
    owner_.block(lock, w);
    // The scheduler's mutex is let go before the monitor is taken again. A thread may hold the
    // monitor while notify_all() asks for the scheduler's mutex, and the opposite order here could
    // deadlock with it.
    lock.unlock();
    mutex_.lock();
    return !w.timed_out;
  }

  SimWaits& owner_;
  std::string name_;
  std::mutex mutex_;
};

// Marks the current thread as joined through t_member, so it must be created and destroyed on the
// thread that joins. join_clock() has already raised the two counters that the destructor lowers.
class SimWaits::Membership final : public ClockMembership {
 public:
  Membership(SimWaits& owner, std::string name) : owner_(&owner) {
    member_.owner = &owner;
    member_.name = std::move(name);
    previous_ = t_member;
    t_member = &member_;
  }
  // Used when following another clock: with no owner, the destructor does nothing.
  Membership() = default;
  ~Membership() override {
    if (!owner_) return;
    t_member = previous_;
    std::lock_guard lock(owner_->mutex_);
    --owner_->joined_;
    --owner_->running_joined_;
    // The leaving thread may have been the last one running, in which case time has to move now
    // for those still waiting.
    owner_->advance_locked();
  }

 private:
  SimWaits* owner_ = nullptr;
  Member member_;
  Member* previous_ = nullptr;
};

SimWaits::SimWaits(std::uint64_t start_filetime) : start_filetime_(start_filetime) {}
SimWaits::SimWaits(Clock& follow) : follow_(&follow) {}

SimWaits::~SimWaits() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the watcher cannot miss it between its check and its wait. The join
    // comes after the lock is released, since watch() needs the mutex to finish.
    stopping_ = true;
  }
  watcher_stop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::uint64_t SimWaits::now_locked() const { return follow_ ? follow_->monotonic_ns() : now_ns_; }

std::uint64_t SimWaits::precise_filetime() {
  if (follow_) return follow_->precise_filetime();
  std::lock_guard lock(mutex_);
  // Virtual monotonic time starts at 1 s, which stands for start_filetime_; a reading of 1.5 s
  // adds 5,000,000 units of 100 ns.
  return start_filetime_ + (now_ns_ - 1'000'000'000) / 100;
}

std::uint64_t SimWaits::monotonic_ns() {
  if (follow_) return follow_->monotonic_ns();
  std::lock_guard lock(mutex_);
  return now_ns_;
}

void SimWaits::describe_waiter(Waiter& w, std::string what, std::optional<std::uint64_t> deadline) {
  w.joined = t_member && t_member->owner == this;
  w.thread = t_member && t_member->owner == this ? t_member->name : "a thread outside the clock";
  w.what = std::move(what);
  w.deadline = deadline;
}

void SimWaits::sleep_for(std::chrono::nanoseconds duration) {
  if (follow_) {
    follow_->sleep_for(duration);
    return;
  }
  std::unique_lock lock(mutex_);
  // A negative duration becomes 0. Even then the thread blocks until no joined thread runs,
  // because only advance_locked() expires deadlines on virtual time.
  const auto d = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  Waiter w;
    describe_waiter(w, "sleep", now_ns_ + d);
  block(lock, w);
}

bool SimWaits::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                          std::uint64_t deadline_ns, const std::function<bool()>& ready) {
  if (follow_) return follow_->wait_until(lock, condition, deadline_ns, ready);
  // The condition is tested before the deadline, so one that has come true by the last look still
  // counts as met.
  while (!ready()) {
    const std::uint64_t now = monotonic_ns();
    if (now >= deadline_ns) return false;
    lock.unlock();
    // The caller's lock is free during the sleep so another thread can change the condition. The
    // last step is cut to fit: 2.5 ms left is slept as 1, 1 and 0.5.
    sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(kNsPerMs, deadline_ns - now)));
    lock.lock();
  }
  return true;
}

void SimWaits::block(std::unique_lock<std::mutex>& lock, Waiter& w) {
  waiters_.push_back(&w);
  if (w.joined) --running_joined_;
  if (!follow_) {
    // This may wake w itself, for instance when its deadline is the earliest; the loop below then
    // does not wait at all.
    advance_locked();
    while (!w.woken) w.condition.wait(lock);
    return;
  }
  while (true) {
    // Nobody else moves a followed clock's events along, so each waiter handles whatever is due
    // for all of them, then sleeps until its own next moment.
    fire_due_locked();
    expire_due_locked();
    if (w.woken) return;
    const auto wake = next_wake_locked(&w);
    if (!wake) {
      w.condition.wait(lock);
    } else {
      const std::uint64_t now = now_locked();
      w.condition.wait_for(lock, std::chrono::nanoseconds(*wake > now ? *wake - now : 0));
    }
    if (w.woken) return;
  }
}

void SimWaits::wake_locked(Waiter& w, std::optional<std::uint32_t> signalled) {
  // A second wake is ignored, which keeps the first result and stops running_joined_ from being
  // raised twice.
  if (w.woken) return;
  w.woken = true;
  w.signalled = signalled;
  if (w.joined) ++running_joined_;
  waiters_.remove(&w);
  w.condition.notify_one();
}

void SimWaits::signal_locked(EventHandle handle, Event& event) {
  event.signalled = true;
  // Stops as soon as the signal is used up: an auto-reset event wakes one waiter, a manual one
  // every waiter on it. With no taker the event stays signalled for a later wait.
  for (auto it = waiters_.begin(); it != waiters_.end() && event.signalled;) {
    Waiter* w = *it++;
    const auto at = std::find(w->events.begin(), w->events.end(), handle);
    if (at == w->events.end()) continue;
    // A waiter on several events takes the lowest signalled one.
    std::uint32_t index = static_cast<std::uint32_t>(at - w->events.begin());
    // If a lower event is signalled too, the waiter takes that one instead. With a wait on A and
    // B, setting B while A is signalled answers index 0, and B stays signalled for someone else.
    for (std::uint32_t i = 0; i < index; ++i) {
      const auto other = events_.find(w->events[i]);
      if (other != events_.end() && other->second.signalled) {
        if (!other->second.manual) other->second.signalled = false;
        index = i;
        break;
      }
    }
    if (index == static_cast<std::uint32_t>(at - w->events.begin()) && !event.manual) event.signalled = false;
    wake_locked(*w, index);
  }
}

void SimWaits::fire_due_locked() {
  const std::uint64_t now = now_locked();
  for (auto& [handle, event] : events_) {
    if (!event.periodic || event.periodic->due() > now) continue;
    auto& p = *event.periodic;
    // Periods that were missed merge into one signal: with next_ns at 20 ms, a 10 ms period and
    // now at 45, the event is set once and next_ns becomes 50. The loop ends only because
    // arm_periodic_signal() refuses a period of 0.
    p.delay_ns = 0;
    while (p.next_ns <= now) p.next_ns += p.period_ns;
    signal_locked(handle, event);
  }
}

void SimWaits::expire_due_locked() {
  const std::uint64_t now = now_locked();
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter* w = *it++;
    if (!w->deadline || *w->deadline > now) continue;
    w->timed_out = true;
    wake_locked(*w, std::nullopt);
  }
}

// With `only` given, looks at that waiter alone; with null, at all of them. A periodic event
// counts only through a waiter on it, so an armed event that nobody awaits does not pull time
// forward.
std::optional<std::uint64_t> SimWaits::next_wake_locked(const Waiter* only) const {
  std::optional<std::uint64_t> best;
  const auto take = [&](std::uint64_t t) { best = best ? std::min(*best, t) : t; };
  for (const Waiter* w : waiters_) {
    if (only && w != only) continue;
    if (w->deadline) take(*w->deadline);
    for (EventHandle h : w->events) {
      const auto e = events_.find(h);
      if (e != events_.end() && e->second.periodic) take(e->second.periodic->due());
    }
  }
  return best;
}

void SimWaits::advance_locked() {
  if (follow_) return;
  // Repeats because a jump may wake only threads that did not join; it ends once a joined thread
  // runs or nobody waits.
  while (running_joined_ == 0 && !waiters_.empty()) {
    const auto next = next_wake_locked(nullptr);
    if (!next) {
      // Outsiders waiting without a deadline are no stall when nobody has joined, as a thread
      // outside the clock may still signal them.
      if (joined_ > 0) stall_locked("every joined thread waits and none has a deadline");
      return;
    }
    now_ns_ = std::max(now_ns_, *next);
    // Signals go before deadlines, so a wait whose event fires at the very instant it would time
    // out reports the event.
    fire_due_locked();
    expire_due_locked();
  }
}

std::string SimWaits::describe_locked() const {
  std::string out;
  for (const Waiter* w : waiters_) {
    if (!out.empty()) out += "; ";
    out += w->thread + ": " + w->what;
    if (w->deadline)
      out += " until " + std::to_string(*w->deadline / kNsPerMs) + " ms";
    else
      out += " without a deadline";
  }
  return out.empty() ? "no waits" : out;
}

std::string SimWaits::describe_waits() {
  std::lock_guard lock(mutex_);
  return describe_locked();
}

void SimWaits::set_stall_action(std::function<void(const std::string&)> action) {
  std::lock_guard lock(mutex_);
  stall_action_ = std::move(action);
}

void SimWaits::stall_locked(const std::string& reason) {
  const std::string text = "virtual time stopped: " + reason + " (at " + std::to_string(now_ns_ / kNsPerMs) +
                           " ms): " + describe_locked();
  if (stall_action_) {
    // Runs with mutex_ held, so the action must not call back into this object's locking methods;
    // the waits are already described in the text.
    stall_action_(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // Leaves without running destructors, which could otherwise wait for threads that are still
  // blocked.
  std::_Exit(kStalledRunExitCode);
}

// Catches what advance_locked() cannot: a joined thread still counted as running but stuck outside
// the clock while another joined thread waits. It measures with the steady clock, since virtual
// time is what stands still.
void SimWaits::watch() {
  std::unique_lock lock(mutex_);
  std::uint64_t seen = now_ns_;
  auto still_since = std::chrono::steady_clock::now();
  while (!stopping_) {
    watcher_stop_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) return;
    const bool joined_waits = std::any_of(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->joined; });
    const auto wall = std::chrono::steady_clock::now();
    if (now_ns_ != seen || !joined_waits) {
      seen = now_ns_;
      still_since = wall;
    } else if (wall - still_since >= kStillWallLimit) {
      stall_locked("30 s of wall time passed without time moving");
      // When a stall action returns, the next report comes only after another full limit.
      still_since = wall;
    }
  }
}

std::unique_ptr<ClockMembership> SimWaits::join_clock(const std::string& name) {
  if (follow_) return std::make_unique<Membership>();
  {
    std::lock_guard lock(mutex_);
    // Counted as running from here on, so time cannot jump between joining and the thread's first
    // wait.
    ++joined_;
    ++running_joined_;
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
  }
  return std::make_unique<Membership>(*this, name);
}

SysResult<EventHandle> SimWaits::create_event(bool manual_reset, bool initially_signalled) {
  std::lock_guard lock(mutex_);
  const EventHandle handle = next_handle_;
  next_handle_ += 4;
  events_[handle] = Event{manual_reset, initially_signalled, std::nullopt};
  return handle;
}

SysResult<void> SimWaits::set_event(EventHandle event) {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(event);
  if (it == events_.end()) return std::unexpected(sys_error(win32::kInvalidHandle));
  signal_locked(event, it->second);
  return {};
}

SysResult<void> SimWaits::reset_event(EventHandle event) {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(event);
  if (it == events_.end()) return std::unexpected(sys_error(win32::kInvalidHandle));
  it->second.signalled = false;
  return {};
}

SysResult<void> SimWaits::close_handle(EventHandle event) {
  std::lock_guard lock(mutex_);
  if (events_.erase(event) == 0) return std::unexpected(sys_error(win32::kInvalidHandle));
  return {};
}

WaitAnswer SimWaits::wait_for_single_object(EventHandle event, std::uint32_t timeout_ms) {
  return wait_events(std::span<const EventHandle>(&event, 1), timeout_ms);
}

WaitAnswer SimWaits::wait_for_multiple_objects(std::span<const EventHandle> events, std::uint32_t timeout_ms) {
  if (events.empty() || events.size() > 64) return {kWaitFailed, win32::kInvalidParameter};
  return wait_events(events, timeout_ms);
}

WaitAnswer SimWaits::wait_events(std::span<const EventHandle> events, std::uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  // Brings periodic events up to date first, so that even a zero-timeout poll sees a signal that
  // has just come due.
  fire_due_locked();
  // Every handle is checked before any signal is taken; otherwise a bad second handle could fail
  // the call after the first event had been reset.
  for (std::uint32_t i = 0; i < events.size(); ++i) {
    const auto it = events_.find(events[i]);
    if (it == events_.end()) return {kWaitFailed, win32::kInvalidHandle};
  }
  for (std::uint32_t i = 0; i < events.size(); ++i) {
    Event& e = events_.at(events[i]);
    if (!e.signalled) continue;
    if (!e.manual) e.signalled = false;
    return {kWaitObject0 + i, 0};
  }
  // A poll returns without being listed as a waiter, so it does not let virtual time move.
  if (timeout_ms == 0) return {kWaitTimeout, 0};
  std::optional<std::uint64_t> deadline;
  if (timeout_ms != kInfinite) deadline = now_locked() + std::uint64_t{timeout_ms} * kNsPerMs;
  Waiter w;
    describe_waiter(w, events.size() == 1 ? "WaitForSingleObject" : "WaitForMultipleObjects", deadline);
  w.events.assign(events.begin(), events.end());
  block(lock, w);
  // signal_locked() has already reset an auto-reset event for this waiter, so the events are not
  // touched again.
  if (w.signalled) return {kWaitObject0 + *w.signalled, 0};
  return {kWaitTimeout, 0};
}

std::unique_ptr<Monitor> SimWaits::create_monitor(const std::string& name) {
  return std::make_unique<SimMonitor>(*this, name);
}

void SimWaits::arm_periodic_signal(EventHandle event, std::uint64_t first_ns, std::uint64_t period_ns) {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(event);
  if (it == events_.end() || period_ns == 0) return;
  // Arming again replaces the old schedule and drops any pending delay.
  it->second.periodic = Event::Periodic{first_ns, period_ns, 0};
}

void SimWaits::disarm_periodic_signal(EventHandle event) {
  std::lock_guard lock(mutex_);
  if (const auto it = events_.find(event); it != events_.end()) it->second.periodic.reset();
}

// Delays add up until the signal fires: 2 ms and then 3 ms make it 5 ms late. An event that is
// unknown or not armed is left alone.
void SimWaits::delay_next_signal(EventHandle event, std::uint64_t delay_ns) {
  std::lock_guard lock(mutex_);
  if (const auto it = events_.find(event); it != events_.end() && it->second.periodic)
    it->second.periodic->delay_ns += delay_ns;
}

}  // namespace kova::platform::sim

#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace kova::platform::sim {

// A clock that moves only when told: tests advance it instead of waiting, and a
// sleep advances it by the time slept. A timed wait ends when the clock is moved past
// its deadline by another thread (a sleep or a test), never by real time passing.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_filetime = kFiletimeUnixEpoch + 17'650'000'000ULL * 1000)
      : filetime_(start_filetime) {}
  std::uint64_t precise_filetime() override { return filetime_.load(); }
  std::uint64_t monotonic_ns() override { return monotonic_.load(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    advance(duration);
    if (after_sleep_) after_sleep_();
  }
  // Test API: runs after every sleep, on the sleeping thread (the world moving while
  // the program waits). Set before the program runs.
  void set_after_sleep(std::function<void()> observer) { after_sleep_ = std::move(observer); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                  std::uint64_t deadline_ns, const std::function<bool()>& ready) override {
    const Waiter self{lock.mutex(), &condition};
    // Registered without the waiter's mutex held: advance() takes the list, then that
    // mutex, and the two are never taken the other way round.
    lock.unlock();
    {
      std::lock_guard listed(waiters_mutex_);
      waiters_.push_back(self);
    }
    lock.lock();
    while (!ready() && monotonic_.load() < deadline_ns) condition.wait(lock);
    const bool answer = ready();
    lock.unlock();
    {
      std::lock_guard listed(waiters_mutex_);
      std::erase(waiters_, self);
    }
    lock.lock();
    return answer;
  }

  void advance(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    monotonic_ += static_cast<std::uint64_t>(duration.count());
    filetime_ += static_cast<std::uint64_t>(duration.count()) / 100;
    std::lock_guard listed(waiters_mutex_);
    for (const Waiter& waiter : waiters_) {
      // Taking the waiter's mutex orders this after its last look at the clock, so
      // the wake-up cannot fall between that look and its wait.
      { std::lock_guard held(*waiter.mutex); }
      waiter.condition->notify_all();
    }
  }
  // The wall clock is set without the monotonic clock moving (a user or time sync
  // adjusting the system time).
  void set_wall_filetime(std::uint64_t filetime) { filetime_ = filetime; }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* condition;
    bool operator==(const Waiter&) const = default;
  };

  std::atomic<std::uint64_t> filetime_;
  std::atomic<std::uint64_t> monotonic_{1'000'000'000};
  std::function<void()> after_sleep_;
  std::mutex waiters_mutex_;
  std::vector<Waiter> waiters_;
};

}  // namespace kova::platform::sim

#pragma once
#include <atomic>
#include <functional>

#include "platform/clock.h"

namespace kova::platform::sim {

// A clock that moves only when told: tests advance it instead of waiting, and a
// sleep advances it by the time slept.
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

  void advance(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    monotonic_ += static_cast<std::uint64_t>(duration.count());
    filetime_ += static_cast<std::uint64_t>(duration.count()) / 100;
  }
  // The wall clock is set without the monotonic clock moving (a user or time sync
  // adjusting the system time).
  void set_wall_filetime(std::uint64_t filetime) { filetime_ = filetime; }

 private:
  std::atomic<std::uint64_t> filetime_;
  std::atomic<std::uint64_t> monotonic_{1'000'000'000};
  std::function<void()> after_sleep_;
};

}  // namespace kova::platform::sim

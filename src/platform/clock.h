#pragma once
// Time as the system reports it. The simulated clock can be advanced by tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kova::platform {

// 100-ns intervals between 1601-01-01 and 1970-01-01 (the FILETIME epoch offset).
inline constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

class Clock {
 public:
  virtual ~Clock() = default;
  // GetSystemTimePreciseAsFileTime: 100-ns intervals since 1601-01-01 UTC.
  virtual std::uint64_t precise_filetime() = 0;
  // A monotonic reading (QueryPerformanceCounter scaled to nanoseconds).
  virtual std::uint64_t monotonic_ns() = 0;
  // Blocks the calling thread (the simulated clock advances instead).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Waits on `condition` (whose mutex `lock` holds) until `ready()` or until the
  // monotonic reading reaches `deadline_ns`; answers `ready()`. The notifier changes
  // what `ready` reads under the same mutex. A clock whose monotonic reading follows
  // real time waits in real time; a simulated clock wakes its waiters as it moves.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                          std::uint64_t deadline_ns, const std::function<bool()>& ready) {
    while (!ready()) {
      const std::uint64_t now = monotonic_ns();
      if (now >= deadline_ns) return false;
      condition.wait_for(lock, std::chrono::nanoseconds(deadline_ns - now));
    }
    return true;
  }

  std::uint64_t unix_ms() { return (precise_filetime() - kFiletimeUnixEpoch) / 10'000; }
  // Unix milliseconds, 0 while the clock reads a time before 1970.
  std::uint64_t unix_ms_or_zero() {
    const std::uint64_t filetime = precise_filetime();
    return filetime < kFiletimeUnixEpoch ? 0 : (filetime - kFiletimeUnixEpoch) / 10'000;
  }
};

}  // namespace kova::platform

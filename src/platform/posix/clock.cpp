/*
 * Reads the host clocks through clock_gettime and sleeps through nanosleep, keeping no state
 * between calls.
 */
#include "platform/posix/clock.h"

#include <time.h>

#include <cerrno>

namespace kova::platform::posix {

std::uint64_t RealClock::precise_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Counts 100 ns units: 2 s and 500 ns past the Unix epoch add 20,000,000 + 5.
  return kFiletimeUnixEpoch + static_cast<std::uint64_t>(ts.tv_sec) * 10'000'000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::uint64_t RealClock::monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void RealClock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return;
  timespec req{static_cast<time_t>(duration.count() / 1'000'000'000),
               static_cast<long>(duration.count() % 1'000'000'000)};
  // nanosleep writes the unslept time back into req, so a signal only resumes the remainder.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace kova::platform::posix

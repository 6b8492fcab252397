#pragma once
// The process-wide timer state: the resolution request this process holds (behind its
// own lock) and the guard that lets one timer operation run at a time. Lock order:
// the guard first, then the request lock; the request lock is never held while the
// guard is taken.
#include <cstdint>
#include <mutex>

namespace kova::tweaks {

struct OwnedTimerSnapshot {
  bool owned = false;
  std::uint32_t value = 0;  // 100-ns units
  bool operator==(const OwnedTimerSnapshot&) const = default;
};

struct TimerProcessState {
  std::mutex request_lock;
  OwnedTimerSnapshot request;
  // Taken without waiting by the operations that change the timer.
  std::mutex operation_guard;
};

}  // namespace kova::tweaks

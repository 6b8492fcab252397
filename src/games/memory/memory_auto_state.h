#pragma once
// What the automatic memory cleanup remembers between its checks, for this process
// only (a restart forgets it): whether it is running a cleanup, its last decision,
// and the time points of game stability, the last check and the last cleanup.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kova::games::memory {

// Time points are monotonic nanoseconds.
struct MemoryAutoCleanupFields {
  bool running = false;
  std::optional<std::string> last_skip;
  std::optional<std::uint64_t> game_stable_since;
  std::optional<std::uint64_t> last_check;
  std::optional<std::uint64_t> last_auto_clean;
};

// Held only while fields are read or written, never around a reading or a run.
struct MemoryAutoCleanupState {
  std::mutex lock;
  MemoryAutoCleanupFields fields;
  // Set once "brumel-memory-auto" has started in this process.
  std::atomic<bool> thread_started{false};
};

// What the status shows of it.
struct MemoryAutoCleanupView {
  bool running = false;
  std::optional<std::string> last_skip;
};

inline MemoryAutoCleanupView memory_auto_cleanup_state(MemoryAutoCleanupState& state) {
  std::lock_guard guard(state.lock);
  return {state.fields.running, state.fields.last_skip};
}

}  // namespace kova::games::memory

#pragma once
// What the game documents need of the process: the platform, the one document
// writer and the games' process-wide state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "core/result.h"
#include "games/background/background_runtime.h"
#include "games/cpu_intelligence/calibration_state.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "games/icons/icon_cache.h"
#include "games/memory/memory_auto_state.h"
#include "games/probes/privilege_holder.h"
#include "games/runtime_activity/activity_timeline.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"

namespace kova::games {

// The end of the game probes' holds: raised by the exit, lowered again when the exit
// did not go through (the process runs on, and so may its later probes). Any thread.
class HoldsEnd {
 public:
  std::stop_token token() const {
    std::lock_guard lock(mutex_);
    return source_.get_token();
  }
  void raise() {
    std::lock_guard lock(mutex_);
    source_.request_stop();
  }
  // Holds begun from here on run their time; those the raise ended stay ended.
  void lower() {
    std::lock_guard lock(mutex_);
    if (source_.stop_requested()) source_ = std::stop_source();
  }

 private:
  mutable std::mutex mutex_;
  std::stop_source source_;
};

struct GamesProcessState {
  // Grows after every successful save of a CPU plan; the background isolation
  // compares it with the value it last planned with.
  std::atomic<std::uint64_t> cpu_plan_generation{0};
  // One whole fullscreen-flag save, status read or restore at a time.
  std::mutex fullscreen_compat_lock;
  // Every runtime policy write and restore of a running game, every probe on a real
  // game, every probe-journal restore and the journal replays at start-up, one at a
  // time. Not re-entrant: a holder never calls a restore that takes it itself. Lock
  // order: the governor state's lock before this one, never the reverse.
  std::mutex runtime_write_lock;
  // Every runtime writer's policy writes in this process.
  ActivityTimeline timeline;
  // Executable icons as data URLs, read once per path.
  IconCache icon_cache;
  // The one CPU calibration that may measure at a time.
  CpuCalibrationSlot calibration;
  // The privileges enabled on the process token, counted per privilege.
  probes::PrivilegeHolder privileges;
  // Held for the whole of every system cache cleanup, whoever runs it. Lock order:
  // the memory cleanup lock before this one; no other lock is held around either.
  std::mutex system_cache_lock;
  // Held by the one memory cleanup run of the process; only ever tried, never waited for.
  std::mutex memory_cleanup_lock;
  // The automatic memory cleanup's decisions; its thread is the only writer.
  memory::MemoryAutoCleanupState memory_auto;
  // Background isolation: its tick state, its operation lock and exit mark.
  background::BackgroundIsolationShared background;
  // Raised when the exit begins its restore and at the process's ending: a game
  // probe's hold and a thread analysis end at once (the probe puts the game's value
  // back), so the restore never waits out a hold for the runtime write lock.
  HoldsEnd holds_end;
};

struct GamesContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  GamesProcessState& state;
  // The machine's CPU Sets, read afresh on every call.
  std::function<Result<CpuSetTopology>()> read_topology;
  // Whether a thread analysis still stands behind a confirmed thread selection.
  std::function<Result<void>(std::string_view game_id, std::string_view analysis_id, std::uint32_t tid)>
      confirm_thread;
};

// The confirmation while no thread analysis is available in this build.
Result<void> no_thread_analysis(std::string_view game_id, std::string_view analysis_id, std::uint32_t tid);

// The context with the machine's own CPU Set topology.
GamesContext games_context(platform::Platform& platform, storage::AtomicWriter& writer, GamesProcessState& state);

// Unix time in whole seconds; 0 while the clock reads a time before 1970.
std::uint64_t unix_seconds(platform::Clock& clock);

}  // namespace kova::games

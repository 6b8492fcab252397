#pragma once
// The runtime governor of the desktop process: its state built with the journal
// recovery at the start, one tick every 2 s on "brumel-governor", the diagnostic
// export and the restores of the exit, each on the governor's own data.
#include <functional>
#include <memory>
#include <string_view>

#include "games/games_context.h"
#include "games/governor/governor_start.h"
#include "games/governor/governor_tick.h"
#include "games/governor/policy_thread_keeper.h"
#include "games/resident/monitor_loop.h"
#include "games/resident/runtime_governor.h"

namespace kova::games::governor {

class DesktopGovernor final : public resident::RuntimeGovernor {
 public:
  // `keep_alive` owns what `context` refers to; the analysis workers hold it too.
  DesktopGovernor(GamesContext context, GovernorState state, ThreadAnalysisWorkers workers,
                  BackgroundSteps background_steps);

  resident::ResidentStatus tick(const resident::GovernorGuard& held, bool writes_allowed) override;
  json::Value maintain_policy_thread_affinity(const std::vector<resident::RuntimeSessionStatus>& running_games,
                                              bool writes_allowed) override;
  Result<void> restore_game_process_priority(const resident::GovernorGuard& held) override;
  Result<void> restore_game_cpu_schedule(const resident::GovernorGuard& held) override;
  Result<void> restore_game_io_priority(const resident::GovernorGuard& held) override;
  Result<void> restore_hot_thread_priority(const resident::GovernorGuard& held) override;
  Result<void> restore_game_memory_priority(const resident::GovernorGuard& held) override;
  std::vector<resident::GpuTrackedProcess> gpu_tracked_processes(const resident::GovernorGuard& held) override;
  Result<void> release_gpu_priority_instance(const resident::GovernorGuard& held,
                                             const resident::RuntimeWriteGuard& writing,
                                             const resident::GpuTrackedProcess& process) override;
  Result<void> restore_gpu_priority_journal(const resident::RuntimeWriteGuard& writing) override;
  void clear_gpu_priority_error(const resident::GovernorGuard& held) override;
  Result<std::string> export_shadow_diagnostics(const resident::GovernorGuard& held,
                                                const std::optional<std::string>& export_dir) override;

  GovernorState& state(const resident::GovernorGuard&) { return state_; }

 private:
  GamesContext context_;
  GovernorState state_;
  GovernorTickServices services_;
  // Only the governor thread touches it, in maintain_policy_thread_affinity.
  PolicyThreadState policy_thread_;
};

struct GovernorStart {
  std::shared_ptr<resident::ResidentState> resident;
  GamesContext context;
  // Owns what the context refers to, for the governor thread and its workers.
  std::shared_ptr<void> keep_alive;
  // Starts "brumel-governor"; the analysis workers' detached threads start with
  // `start_analysis_thread` (empty: this one too).
  resident::NamedThreadStarter start_thread;
  resident::NamedThreadStarter start_analysis_thread;
  std::function<void(const resident::ResidentStatus&, bool changed)> on_tick;
  std::function<bool()> keep_running;
  // The governor thread's pause between ticks (empty: the platform clock's sleep).
  resident::LoopPause pause;
  std::function<void(std::string_view)> error_line;
  // Empty: the tick's own shadow observation and background isolation.
  BackgroundSteps background_steps;
};

// Recovers the runtime journals into a new governor state, stores the governor in
// the resident state and starts "brumel-governor"; fails with
// "启动 Runtime Governor 失败: " and the system's error when the thread cannot start.
Result<void> start_runtime_governor(GovernorStart start);

}  // namespace kova::games::governor

/*
 * Runs the recovery steps one after another and gathers their results in a new GovernorState.
 * governor_recoveries binds the real steps to a context, and init_readonly_game_session runs
 * whatever set it is given. A failure in one step does not keep the later ones from running.
 */
#include "games/governor/governor_start.h"

#include <string>

#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/process_priority_kind.h"

namespace kova::games::governor {

GovernorRecoveries governor_recoveries(GamesContext& context) {
  // The callbacks hold this pointer, not a copy, so they must not outlive `context`.
  GamesContext* c = &context;
  return {
      .session_logs = [c] { return runtime::recover_runtime_session_logs(*c); },
      .process_priority = [c] { return runtime::recover_process_priority_journal(*c); },
      .cpu_schedule = [c] { return runtime::recover_cpu_schedule_journals(*c); },
      .io_priority = [c] { return runtime::recover_io_priority_journal(*c); },
      .gpu_priority = [c](const gpu_priority::GpuWriteGuard& held) {
        return gpu_priority::restore_gpu_priority_journal(*c, held);
      },
      .hot_thread = [c] { return runtime::recover_thread_priority_journal(*c); },
      .memory_priority = [c] { return runtime::recover_memory_priority_journals(*c); },
  };
}

GovernorState init_readonly_game_session(const GovernorRecoveries& recoveries, std::mutex& runtime_write_lock,
                                         const std::function<void(std::string_view)>& error_line) {
  GovernorState state;
  auto logs = recoveries.session_logs();
  // A document the recovery could not settle counts as a failed read-back: a log
  // that goes on beside it would tell the user nothing of the lost session.
  std::optional<std::string> failure = logs ? logs->messages : std::optional(logs.error().message);
  if (failure) {
    // The line is written first, because the next statement moves the text into the state.
    error_line(std::string(runtime::kSessionInitFailed) + *failure);
    state.session_error = std::move(failure);
  } else {
    state.session_log = std::move(logs->log);
  }
  state.process_priority = recoveries.process_priority();
  state.cpu_schedule = recoveries.cpu_schedule();
  state.io_priority = recoveries.io_priority();
  if (recoveries.gpu_priority) {
    // The caller must not hold this mutex already, as std::mutex cannot be locked twice by one
    // thread. The guard ends with the block, so the two steps after it run without the lock.
    const gpu_priority::GpuWriteGuard writing(runtime_write_lock);
    auto replay = recoveries.gpu_priority(writing);
    // `report` is only told to the user, while `blocking` stays in the state and can be set or
    // empty independently of it.
    if (replay.report) error_line("GPU 优先级事务日志未能全部恢复: " + *replay.report);
    state.gpu_priority.restore_blocked = std::move(replay.blocking);
  }
  state.hot_thread = recoveries.hot_thread();
  state.memory_priority = recoveries.memory_priority();
  return state;
}

}  // namespace kova::games::governor

/*
 * Ties the recovered governor state to the functions that work on it. start_runtime_governor
 * recovers the state, wraps it in a DesktopGovernor and gives that to the monitor loop. From then
 * on the ticks and the restores of the exit share one state_, so a restore undoes what the ticks
 * recorded there. The methods themselves hold little logic: they pick the state of one kind, pass
 * it on with context_ and turn the answer into a Result.
 */
#include "games/governor/desktop_governor.h"

#include "games/governor/policy_thread_keeper.h"
#include "games/governor/shadow_export.h"
#include "games/governor/worker_cpu_status.h"
#include "games/gpu_priority/gpu_priority_maintainer.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/process_priority_kind.h"

namespace kova::games::governor {
namespace {

// The runtime functions answer with a text on failure and nullopt on success; the text becomes the
// error unchanged, without a prefix.
Result<void> as_result(const std::optional<std::string>& failure) {
  if (failure) return fail(*failure);
  return {};
}

}  // namespace

// `services_` is built from the member `context_`, because the parameter has been moved from by
// then. This relies on `context_` being declared before `services_` in the class, since members
// are initialised in declaration order.
DesktopGovernor::DesktopGovernor(GamesContext context, GovernorState state, ThreadAnalysisWorkers workers,
                                 BackgroundSteps background_steps)
    : context_(std::move(context)),
      state_(std::move(state)),
      services_{context_, std::move(workers), std::move(background_steps)} {}

resident::ResidentStatus DesktopGovernor::tick(const resident::GovernorGuard&, bool) {
  return governor_shadow_tick(state_, services_);
}

json::Value DesktopGovernor::maintain_policy_thread_affinity(
    const std::vector<resident::RuntimeSessionStatus>& running_games, bool writes_allowed) {
  // While the application exits the keeper sees no game: it only gives the thread's
  // processors back.
  if (!writes_allowed) return json::encode(governor::maintain_policy_thread_affinity(context_, policy_thread_, {}));
  // The `governor::` qualifier is needed: inside the member the bare name would find the member
  // itself, not the free function.
  return json::encode(governor::maintain_policy_thread_affinity(context_, policy_thread_, running_games));
}

Result<void> DesktopGovernor::restore_game_process_priority(const resident::GovernorGuard&) {
  return as_result(runtime::restore_game_process_priority(context_, state_.process_priority));
}
Result<void> DesktopGovernor::restore_game_cpu_schedule(const resident::GovernorGuard&) {
  return as_result(runtime::restore_game_cpu_schedule(context_, state_.cpu_schedule));
}
Result<void> DesktopGovernor::restore_game_io_priority(const resident::GovernorGuard&) {
  return as_result(runtime::restore_game_io_priority(context_, state_.io_priority));
}
Result<void> DesktopGovernor::restore_hot_thread_priority(const resident::GovernorGuard&) {
  return as_result(runtime::restore_hot_thread_priority(context_, state_.hot_thread));
}
Result<void> DesktopGovernor::restore_game_memory_priority(const resident::GovernorGuard&) {
  return as_result(runtime::restore_game_memory_priority(context_, state_.memory_priority));
}

// Fields are filled by position: image path, creation time, pid, game id.
// release_gpu_priority_instance takes one of these entries and puts its parts back into the key
// order of the map: game id, pid, creation time.
std::vector<resident::GpuTrackedProcess> DesktopGovernor::gpu_tracked_processes(const resident::GovernorGuard&) {
  std::vector<resident::GpuTrackedProcess> tracked;
  for (const auto& [key, instance] : state_.gpu_priority.instances)
    tracked.push_back({instance.image_path, key.creation_time, key.pid, key.game_id});
  return tracked;
}
Result<void> DesktopGovernor::release_gpu_priority_instance(const resident::GovernorGuard&,
                                                            const resident::RuntimeWriteGuard& writing,
                                                            const resident::GpuTrackedProcess& process) {
  return as_result(gpu_priority::release_gpu_priority_instance(
      context_, state_.gpu_priority, {process.game_id, process.pid, process.creation_time}, writing));
}
// Works from the journals alone and does not touch state_, so it asks for the write guard but not
// for the governor's.
Result<void> DesktopGovernor::restore_gpu_priority_journal(const resident::RuntimeWriteGuard& writing) {
  return as_result(gpu_priority::restore_gpu_priority_journal(context_, writing).report);
}
// Drops the blocking text that the journal replay at the start may have left in the GPU state.
void DesktopGovernor::clear_gpu_priority_error(const resident::GovernorGuard&) {
  state_.gpu_priority.restore_blocked.reset();
}

Result<std::string> DesktopGovernor::export_shadow_diagnostics(const resident::GovernorGuard& held,
                                                               const std::optional<std::string>& export_dir) {
  (void)held;
  return governor::export_shadow_diagnostics(context_, state_.shadow, export_dir);
}

Result<void> start_runtime_governor(GovernorStart start) {
  // Runs on the caller's thread before the governor thread is started, so the first tick already
  // finds the recovered state.
  auto state = init_readonly_game_session(governor_recoveries(start.context), start.context.state.runtime_write_lock,
                                          start.error_line);
  // Both starters are copied rather than moved: start_thread is still needed for the monitor loop
  // below, even when it also serves the analysis workers.
  ThreadAnalysisWorkers workers{start.start_analysis_thread ? start.start_analysis_thread : start.start_thread,
                                game_thread_analysis(start.context, start.keep_alive),
                                &start.context.platform.clock};
  auto governor = std::make_unique<DesktopGovernor>(start.context, std::move(state), std::move(workers),
                                                    std::move(start.background_steps));
  auto shared = std::make_shared<resident::SharedGovernor>(std::move(governor));
  resident::MonitorLoopState loop{std::move(start.resident), std::move(shared), &start.context.platform.clock,
                                  std::move(start.on_tick)};
  return resident::start_runtime_monitor(std::move(loop), start.start_thread, std::move(start.keep_running),
                                         std::move(start.pause));
}

}  // namespace kova::games::governor

/*
 * Runs two background loops, the governor monitor and the memory cleanup, each on a thread
 * obtained through a NamedThreadStarter. A monitor pass ticks the governor under its lock, then
 * stores the status and hands it to on_tick after the lock is released. Both loops ask
 * keep_running before each pass, so a pause cut short by an exit leads straight to the end.
 */
#include "games/resident/monitor_loop.h"

#include "platform/sys_error.h"

namespace kova::games::resident {

namespace {

void pause_for(const LoopPause& pause, platform::Clock& clock, std::chrono::nanoseconds duration) {
  if (pause)
    pause(duration);
  else
    clock.sleep_for(duration);
}

}  // namespace

NamedThreadStarter detached_thread_starter(platform::Threads& threads) {
  // Holds the thread service by reference, so that service must outlive the starter.
  return [&threads](const std::string& name, std::function<void()> body) {
    return threads.spawn_detached(name, 0, std::move(body));
  };
}

void publish_resident_tick(const ResidentPublication& publication, const ResidentStatus& status, bool changed) {
  if (publication.update_tray_status) {
    std::vector<std::string> names;
    for (const RuntimeSessionStatus& game : status.running_games) names.push_back(game.name);
    publication.update_tray_status(names);
  }
  if (publication.auto_apply_game_binding) {
    // A failed binding is reported and the status event still goes out. error_line is called
    // unchecked, so it must be set whenever the binding is.
    if (auto applied = publication.auto_apply_game_binding(status.running_games); !applied)
      publication.error_line("音频游戏绑定自动应用暂未生效: " + applied.error().message);
  }
  if (publication.emit_resident_status) publication.emit_resident_status(changed);
}

void runtime_monitor_pass(MonitorLoopState& state) {
  ResidentState& resident = *state.resident;
  RuntimeGovernor& governor = *state.governor->data;
  // Checked without the lock first, so a pass during exit does not wait for it. The check is
  // repeated under the lock because the mark may be raised during the wait.
  if (resident.exiting) {
    (void)governor.maintain_policy_thread_affinity({}, false);
    return;
  }
  // Taken before the lock, so the reported duration includes the time spent waiting for it.
  const std::uint64_t started_ns = state.clock->monotonic_ns();
  ResidentStatus status;
  {
    GovernorGuard held(state.governor->lock);
    // The exit restore raises the mark before it waits for this lock.
    if (resident.exiting) {
      (void)governor.maintain_policy_thread_affinity({}, false);
      return;
    }
    status = governor.tick(held, true);
    // Needs the games this tick just found, so it follows the tick and shares its lock.
    status.worker_cpu = governor.maintain_policy_thread_affinity(status.running_games, true);
  }
  // Whole milliseconds, rounded down: 2,999,999 ns is stored as 2.
  status.last_tick_duration_ms = (state.clock->monotonic_ns() - started_ns) / 1'000'000;
  // Stored before on_tick runs, so a listener that reads the resident state finds this status. A
  // clone is stored because the original is still passed on.
  const bool changed = resident.replace_status(clone_resident_status(status));
  if (state.on_tick) state.on_tick(status, changed);
}

void runtime_monitor_loop(std::chrono::nanoseconds initial_delay, std::chrono::nanoseconds interval,
                          MonitorLoopState state, std::function<bool()> keep_running, LoopPause pause) {
  if (initial_delay.count() > 0) pause_for(pause, *state.clock, initial_delay);
  while (keep_running()) {
    runtime_monitor_pass(state);
    pause_for(pause, *state.clock, interval);
  }
}

Result<void> start_runtime_monitor(MonitorLoopState state, const NamedThreadStarter& start,
                                   std::function<bool()> keep_running, LoopPause pause) {
  // Set before the thread starts, so the governor can be reached from the first pass on.
  state.resident->set_governor(state.governor);
  // The body moves its captures out when it runs, so it can be run once.
  auto body = [state, keep_running = std::move(keep_running), pause = std::move(pause)]() mutable {
    runtime_monitor_loop(std::chrono::nanoseconds(0), kMonitorInterval, std::move(state), std::move(keep_running),
                         std::move(pause));
  };
  auto started = start("brumel-governor", std::move(body));
  if (!started) return fail("启动 Runtime Governor 失败: " + platform::os_error_text(started.error()));
  return {};
}

void memory_auto_thread_body(std::chrono::nanoseconds initial_delay, std::chrono::nanoseconds interval,
                             platform::Clock& clock, const std::function<void()>& tick,
                             const std::function<bool()>& keep_running, const LoopPause& pause) {
  pause_for(pause, clock, initial_delay);
  while (keep_running()) {
    tick();
    pause_for(pause, clock, interval);
  }
}

Result<void> start_memory_auto_thread(platform::Clock& clock, std::function<void()> tick,
                                      const NamedThreadStarter& start, std::function<bool()> keep_running,
                                      LoopPause pause) {
  // The clock is captured by reference and must outlive the thread; the callbacks are owned by the
  // body.
  auto body = [&clock, tick = std::move(tick), keep_running = std::move(keep_running), pause = std::move(pause)] {
    memory_auto_thread_body(kMemoryAutoDelay, kMemoryAutoInterval, clock, tick, keep_running, pause);
  };
  auto started = start("brumel-memory-auto", std::move(body));
  if (!started) return fail("启动自动内存清理线程失败: " + platform::os_error_text(started.error()));
  return {};
}

}  // namespace kova::games::resident

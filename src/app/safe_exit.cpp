#include "app/safe_exit.h"

#include "app/main_window.h"
#include "app/tray.h"
#include "json/writer.h"

namespace kova::app {
namespace {

void call(const std::function<void()>& step) {
  if (step) step();
}

Result<void> call(const std::function<Result<void>()>& step) {
  return step ? step() : Result<void>();
}

void show_exit_problem(platform::shell::AppHandle& app, const std::string& message) {
  show_main_window(app);
  (void)app.emit(kBackgroundRestoreErrorEvent, json::write_compact(json::Value(message)));
}

}  // namespace

void begin_safe_exit(platform::shell::AppHandle& app, DesktopServices& services) {
  auto gate = app.state<OperationGate>();
  if (!gate) return;
  auto guard = gate->begin_exclusive_operation(ExclusiveKind::Exit);
  if (!guard) return show_exit_problem(app, guard.error().message);
  auto owned = std::make_shared<OperationGuard>(std::move(*guard));
  auto started =
      services.platform.threads.spawn_detached("", 0, [app = app.share(), &services, owned] {
        exit_after_restore(*app, services, std::move(*owned));
      });
  if (!started) {
    // No exit thread: back to normal service, and the user sees why nothing happened.
    release_operation_guard(std::move(*owned));
    show_exit_problem(app, "无法创建退出线程: " + platform::os_error_text(started.error()));
  }
}

void on_quit_requested(platform::shell::AppHandle& app, DesktopServices& services) {
  // A repeated request while the restores run, or once the installer takes over,
  // changes nothing: the process is already ending.
  if (auto gate = app.state<OperationGate>()) {
    const GateState state = gate->state();
    if (state == GateState::Exit || state == GateState::InstallerHandoff) return;
  }
  begin_safe_exit(app, services);
}

Result<void> restore_on_exit(const ExitSteps& steps) {
  std::vector<std::string> failures;
  // Both restores run even when the other fails, so one message may carry both.
  if (auto r = call(steps.recover_runtime_policies); !r)
    failures.push_back("游戏运行策略恢复失败: " + r.error().message);
  call(steps.raise_background_stop);
  call(steps.wait_for_background_lock);
  if (auto r = call(steps.restore_all_background_isolation); !r)
    failures.push_back("后台调优恢复失败: " + r.error().message);
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return fail(joined);
  }
  if (auto r = call(steps.stop_audio); !r) return r;
  return call(steps.stop_live_player_host);
}

void clear_exit_flags(const ExitSteps& steps) {
  call(steps.lower_exit_restore_mark);
  call(steps.lower_background_stop);
  call(steps.lower_host_stopping);
  call(steps.lower_audio_exiting);
}

bool exit_has_unfinished_work(const OperationGate* gate, const ExitSteps& steps) {
  if (gate && gate->state() != GateState::Idle) return true;
  for (const auto* pending : {&steps.runtime_policies_in_force, &steps.background_isolation_in_force,
                              &steps.audio_running, &steps.live_player_host_running})
    if (*pending && (*pending)()) return true;
  return false;
}

void exit_after_restore(platform::shell::AppHandle& app, DesktopServices& services,
                        OperationGuard guard) {
  const ExitSteps& steps = services.exit_steps;
  auto restored = restore_on_exit(steps);
  if (restored) {
    (void)call(steps.release_timer);
    call(steps.release_session_on_exit);
    // The gate stays in its exit state until the process ends: an install accepted
    // while the event loop winds down would be cut off.
    guard.disarm();
    app.exit(0);
    return;
  }
  mark_exit_restore_failed(guard);
  set_tray_tooltip(app, services.platform, kExitIncompleteTooltip);
  show_exit_problem(app, restored.error().message);
}

}  // namespace kova::app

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

// The quit waits for an installer's run: the tray, the page and standard error say so.
void say_quit_kept(platform::shell::AppHandle& app, DesktopServices& services) {
  set_tray_tooltip(app, services.platform, kQuitAfterInstall);
  (void)app.emit(kQuitPendingEvent, json::write_compact(json::Value(std::string(kQuitAfterInstall))));
  services.error_line(kQuitAfterInstall);
}

void start_exit_thread(platform::shell::AppHandle& app, DesktopServices& services, OperationGuard guard) {
  auto owned = std::make_shared<OperationGuard>(std::move(guard));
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

// A quit through the gate. `tell_refusal`: the tray's quit shows why nothing happened;
// a request from the system, or a quit carried out after an install, does not.
void pass_quit(platform::shell::AppHandle& app, DesktopServices& services, platform::shell::QuitCause cause,
               bool tell_refusal) {
  auto gate = app.state<OperationGate>();
  if (!gate) return;
  // Carried out on the main thread once the install or removal holding the gate has ended.
  auto resume = [app = app.share(), &services, cause] {
    (void)app->run_on_main_thread([app, &services, cause] { pass_quit(*app, services, cause, false); });
  };
  auto passed = gate->request_exit(cause, std::move(resume));
  if (!passed) {
    if (tell_refusal) show_exit_problem(app, passed.error().message);
    return;
  }
  if (auto* guard = std::get_if<OperationGuard>(&*passed)) return start_exit_thread(app, services, std::move(*guard));
  if (std::get<QuitKept>(*passed) == QuitKept::after_run) say_quit_kept(app, services);
}

}  // namespace

void begin_safe_exit(platform::shell::AppHandle& app, DesktopServices& services) {
  pass_quit(app, services, platform::shell::QuitCause::request, true);
}

void on_quit_requested(platform::shell::AppHandle& app, DesktopServices& services, platform::shell::QuitCause cause) {
  // A repeated request while the restores run, or once the installer takes over,
  // changes nothing: the process is already ending.
  pass_quit(app, services, cause, false);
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

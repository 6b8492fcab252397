/*
 * Brings the desktop up in a fixed order and answers the shell's window and second-launch events.
 * setup_app prepares the main window, then starts the tray thread, the start-up recovery, the
 * resident services and last the optional resource check; the first of these to return a failure
 * ends setup with its message. Context menu and icon problems are only logged, so they do not stop
 * the start.
 */
#include "app/setup_hook.h"

#include <chrono>

#include "app/main_window.h"
#include "app/native_icon.h"
#include "app/operation_gate.h"
#include "app/resident_services.h"
#include "app/resource_check_start.h"
#include "app/startup_log.h"
#include "app/tray.h"
#include "app/window_memory.h"

namespace kova::app {

using namespace std::chrono_literals;

void disable_main_context_menu(platform::shell::AppHandle& app, platform::Platform& platform) {
  auto window = app.get_window(kMainWindow);
  if (!window) {
    write_startup_checkpoint(platform, "context_menu_window_missing");
    return;
  }
  (void)app.run_on_main_thread([window, &platform] {
    // Success needs both the accepted setting and a read-back of "off"; a failed read-back is
    // logged as a failure too.
    const bool turned_off = window->set_default_context_menus(false).has_value();
    const auto read_back = window->default_context_menus();
    // A menu still on after the setting was accepted is the generic failure.
    const bool disabled = turned_off && read_back && !*read_back;
    write_startup_checkpoint(platform, disabled ? "context_menu_disabled" : "context_menu_disable_failed");
  });
}

void enforce_hidden_start(platform::shell::AppHandle& app, platform::Platform& platform) {
  // This loop sleeps on its own thread and only posts the hides, so the main thread stays free
  // between them.
  for (int i = 0; i < 16; ++i) {
    (void)app.run_on_main_thread([app = app.share()] { hide_main_window_on_main_thread(*app); });
    platform.clock.sleep_for(100ms);
  }
  for (auto delay : {1500ms, 3000ms, 6000ms, 10000ms}) {
    platform.clock.sleep_for(delay);
    (void)app.run_on_main_thread([app = app.share(), &platform] { refresh_tray_icon(*app, platform); });
  }
}

namespace {

void apply_icon_at_setup(platform::shell::AppHandle& app, DesktopServices& services) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  auto icons = app.state<MainWindowIconState>();
  if (!icons) return;
  // A failed icon is reported and logged but not returned, so setup goes on without it.
  if (auto applied = apply_main_window_icon(*window, *icons); !applied) {
    services.error_line("主窗口原生图标加载失败: " + applied.error().message);
    write_startup_checkpoint(services.platform, "native_window_icon_failed");
    return;
  }
  write_startup_checkpoint(services.platform, "native_window_icon_applied");
}

}  // namespace

// The answer follows the argument alone. It is true even when the thread could not start, so
// setup_app does not show the window of a hidden start.
bool start_hidden_if_autostarted(platform::shell::AppHandle& app, DesktopServices& services) {
  if (!has_autostart_hidden(app.args())) return false;
  // Without the thread the window simply stays as the shell opened it.
  (void)services.threads->start(services.platform.threads, "",
                                [app = app.share(), &platform = services.platform] { enforce_hidden_start(*app, platform); });
  return true;
}

Result<void> setup_app(platform::shell::AppHandle& app, DesktopServices& services) {
  platform::Platform& platform = services.platform;
  write_startup_checkpoint(platform, "setup_enter");
  disable_main_context_menu(app, platform);
  apply_icon_at_setup(app, services);
  if (!start_hidden_if_autostarted(app, services)) show_main_window(app);
  write_startup_checkpoint(platform, "window_show_requested");

  auto tray_started = services.threads->start(platform.threads, "tray-deferred-init",
                                              [app = app.share(), &services] { deferred_tray_init(*app, services); });
  if (!tray_started) return fail("无法创建托盘初始化线程: " + platform::os_error_text(tray_started.error()));

  auto recovery = app.state<StartupRecoveryState>();
  if (!recovery) return fail("启动恢复状态未注册");
  // The detached recovery thread works on copies of the status pointer, the steps and the error
  // callback, and so holds no reference to `services`.
  auto status = recovery->status;
  // Without a provider the list is empty, yet recover_at_startup still runs and receives the
  // status.
  auto steps = services.recovery_steps ? services.recovery_steps() : std::vector<RecoveryStep>{};
  // On the simulated machine's scheduler clock no time passes while the recovery runs,
  // as its few real seconds would on a PC beside the minutes the program waits.
  auto started = platform::spawn_detached_clock_thread(
      platform.threads, platform.waits, "startup-recovery", 0,
      [status, steps = std::move(steps), error_line = services.error_line] {
        recover_at_startup(*status, steps, error_line);
      });
  if (!started) return fail("无法创建启动恢复线程: " + platform::os_error_text(started.error()));
  if (auto resident = start_resident_services(app, services); !resident) return resident;
  return start_resource_check(app, services);
}

void on_window_event(platform::shell::AppHandle& app, platform::shell::Window& window,
                     platform::shell::WindowEvent& event) {
  if (event.kind == platform::shell::WindowEventKind::CloseRequested) {
    // Closing never ends the application; the tray's quit does.
    event.prevent_close();
    (void)window.hide();
  }
  // Comes after the hide, so closing the main window requests the memory target once hiding has
  // been asked for.
  if (window.label() == kMainWindow) request_webview_memory_target(app);
}

void on_second_instance(platform::shell::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  // These are the second launch's arguments, not this process's own: a hidden logon start must not
  // bring up a window the user did not ask for.
  if (has_autostart_hidden(args)) return;
  show_main_window(app);
}

bool ending_for_second_instance(platform::shell::AppHandle& app) {
  auto gate = app.state<OperationGate>();
  // Without a registered gate the answer is false, and the second launch is treated as an ordinary
  // one.
  return gate && gate->ending();
}

}  // namespace kova::app

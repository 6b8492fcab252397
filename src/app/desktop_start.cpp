#include "app/desktop_start.h"

#include <cstdio>
#include <cstdlib>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/main_window.h"
#include "app/operation_gate.h"
#include "app/startup_log.h"
#include "app/stderr_line.h"
#include "app/startup_recovery.h"
#include "app/startup_recovery_steps.h"
#include "config/app_context.h"

namespace kova::app {
namespace {

using platform::shell::PluginKind;
using platform::shell::PluginSpec;

[[noreturn]] void fatal(const std::string& message) {
  write_stderr_line(message);
  std::exit(kContextPanicExitCode);
}

void register_plugins(platform::shell::AppBuilder& builder, platform::Platform& platform) {
  builder.add_plugin({.kind = PluginKind::SingleInstance, .on_second_instance = on_second_instance});
  write_startup_checkpoint(platform, "single_instance_registered");
  builder.add_plugin({.kind = PluginKind::Autostart, .autostart_args = {kAutostartHiddenArg}, .app_name = "Kova"});
  write_startup_checkpoint(platform, "autostart_registered");
  builder.add_plugin({.kind = PluginKind::Dialog});
  write_startup_checkpoint(platform, "dialog_registered");
  builder.add_plugin({.kind = PluginKind::FileSystem});
  write_startup_checkpoint(platform, "fs_registered");
  builder.add_plugin({.kind = PluginKind::Opener, .open_links_externally = true});
  builder.add_plugin({.kind = PluginKind::Updater});
  write_startup_checkpoint(platform, "opener_registered");
}

// The managed states, in their fixed order; each subsystem's state joins at its place.
void register_states(platform::shell::StateRegistry& states) {
  states.manage(std::make_shared<OperationGate>(), "kova::app::OperationGate");
  states.manage(std::make_shared<StartupRecoveryState>(), "kova::app::StartupRecoveryState");
}

// The context is built on a thread with a large stack, never on the main thread.
platform::shell::AppConfig build_context_on_big_stack(platform::Platform& platform) {
  platform::shell::AppConfig config;
  auto thread = platform.threads.spawn("app-context", std::size_t{8} << 20,
                                       [&config] { config = config::build_app_context(config::embedded_asset_table()); });
  if (!thread) fatal("unable to create thread with 8MiB stack");
  (*thread)->join();
  return config;
}

}  // namespace

int run(platform::Platform& platform, platform::shell::Shell& shell, const std::vector<std::string>& args) {
  write_startup_checkpoint(platform, "run_enter");
  auto builder = shell.create_builder(args);
  write_startup_checkpoint(platform, "builder_created");
  register_plugins(*builder, platform);
  register_states(builder->states());
  write_startup_checkpoint(platform, "manage_registered");

  // Lives until the process ends: detached threads (the recovery) may still use it.
  auto process = std::make_shared<ProcessServices>(platform);
  auto services = std::make_shared<DesktopServices>(
      DesktopServices{.platform = platform, .recovery_steps = [process] { return startup_recovery_steps(process); }});
  builder->set_setup([services](platform::shell::AppHandle& app) { return setup_app(app, *services); });
  write_startup_checkpoint(platform, "setup_registered");
  builder->add_window_event_listener(on_window_event);
  write_startup_checkpoint(platform, "window_event_registered");
  auto dispatcher = std::make_shared<Dispatcher>(command_table(*process), platform.pool);
  builder->set_invoke_handler([dispatcher](platform::shell::AppHandle& app, platform::shell::CommandCall& call) {
    return dispatcher->invoke_handler(app, call);
  });
  write_startup_checkpoint(platform, "builder_ready");

  auto app = builder->build(build_context_on_big_stack(platform));
  if (!app) fatal("error while building the application: " + app.error().message);
  const int code = (*app)->run([](platform::shell::AppHandle&, platform::shell::RunEvent) {});
  platform.pool.shutdown();
  // A journal replay is never cut off by the end of the process: wait for its status.
  // (A run that ends 0 had its setup succeed, and the setup's last act starts it.)
  if (auto recovery = builder->states().get<StartupRecoveryState>(); recovery && code == 0) {
    constexpr auto running = static_cast<std::uint8_t>(RecoveryStatus::Running);
    while (recovery->status->load() == running) recovery->status->wait(running);
  }
  return code;
}

}  // namespace kova::app

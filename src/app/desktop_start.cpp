#include "app/desktop_start.h"

#include <cstdio>
#include <cstdlib>

#include "account/account_state.h"
#include "account/session_heartbeat.h"
#include "account/session_release.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/main_window.h"
#include "app/memory_auto_start.h"
#include "app/native_icon.h"
#include "app/resident_services.h"
#include "app/safe_exit.h"
#include "app/operation_gate.h"
#include "app/startup_log.h"
#include "app/stderr_line.h"
#include "app/startup_recovery.h"
#include "app/startup_recovery_steps.h"
#include "app/window_memory.h"
#include "config/app_context.h"
#include "games/background/background_commands.h"
#include "games/background/background_isolation.h"
#include "games/resident/resident_state.h"
#include "games/resident/restore_all.h"
#include "ipc/account_cmds.h"
#include "ipc/audio_exit.h"
#include "ipc/audio_state.h"
#include "ipc/live_player_cmds.h"
#include "ipc/runtime_sidecar.h"
#include "measure/resource/resource_baseline_state.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "power_plan/power_plan_state.h"
#include "tuning/intel_vav_game_session/validation_state.h"
#include "tuning/pawnio_installer.h"
#include "tweaks/measured/timer_precision.h"
#include "update/app_update_state.h"
#include "update/live_player_state.h"
#include "update/live_player_stop.h"
#include "update/live_player_update.h"

namespace kova::app {
namespace {

using platform::shell::PluginKind;
using platform::shell::PluginSpec;

[[noreturn]] void fatal(const std::string& message) {
  write_stderr_line(message);
  std::exit(kContextPanicExitCode);
}

void register_plugins(platform::shell::AppBuilder& builder, platform::Platform& platform) {
  builder.add_plugin({.kind = PluginKind::SingleInstance,
                      .on_second_instance = on_second_instance,
                      .ending = ending_for_second_instance});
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
void register_states(platform::shell::StateRegistry& states, platform::Platform& platform,
                     const std::shared_ptr<games::resident::ResidentState>& resident) {
  states.manage(resident, "kova::games::resident::ResidentState");
  states.manage(std::make_shared<WindowMemoryState>(platform.clock, platform.web_views), "kova::app::WindowMemoryState");
  states.manage(std::make_shared<measure::WindowReturnState>(), "kova::measure::WindowReturnState");
  states.manage(std::make_shared<measure::ResourceBaselineState>(), "kova::measure::ResourceBaselineState");
  states.manage(std::make_shared<measure::PresentMonInstallerState>(), "kova::measure::PresentMonInstallerState");
  states.manage(std::make_shared<tuning::PawnIoInstallerState>(), "kova::tuning::PawnIoInstallerState");
  states.manage(std::make_shared<tuning::vav::IntelVavGameValidationState>(),
                "kova::tuning::vav::IntelVavGameValidationState");
  states.manage(std::make_shared<measure::PresentMonSampleState>(), "kova::measure::PresentMonSampleState");
  states.manage(std::make_shared<ipc::RuntimeSidecarState>(), "kova::ipc::RuntimeSidecarState");
  states.manage(std::make_shared<update::LivePlayerState>(), "kova::update::LivePlayerState");
  states.manage(std::make_shared<update::LivePlayerUpdateState>(), "kova::update::LivePlayerUpdateState");
  states.manage(std::make_shared<OperationGate>(), "kova::app::OperationGate");
  states.manage(std::make_shared<power_plan::PowerPlanState>(), "kova::power_plan::PowerPlanState");
  states.manage(std::make_shared<StartupRecoveryState>(), "kova::app::StartupRecoveryState");
  states.manage(ipc::create_audio_state(platform), "kova::ipc::AudioState");
  states.manage(std::make_shared<MainWindowIconState>(platform.window_icons), "kova::app::MainWindowIconState");
  states.manage(std::make_shared<update::UpdateState>(), "kova::update::UpdateState");
  states.manage(std::shared_ptr<account::AccountState>(account::new_account_state(platform.random)),
                "kova::account::AccountState");
}

std::unique_ptr<games::GamesContext> games_of(const std::shared_ptr<ProcessServices>& process) {
  return std::make_unique<games::GamesContext>(
      games::games_context(process->platform, process->writer, process->games_state));
}

// What the safe exit restores, for the subsystems built so far.
ExitSteps exit_steps(const std::shared_ptr<ProcessServices>& process,
                     const std::shared_ptr<games::resident::ResidentState>& resident) {
  ExitSteps steps;
  steps.recover_runtime_policies = [process, resident] {
    // A probe holding the runtime write lock would keep it for its whole hold.
    process->games_state.holds_end.raise();
    return games::resident::recover_runtime_policies(*resident, process->games_state.runtime_write_lock);
  };
  steps.raise_background_stop = [process] {
    games::background::raise_background_stop(*games_of(process));
  };
  steps.wait_for_background_lock = [process] {
    games::background::wait_for_background_lock(*games_of(process));
  };
  steps.restore_all_background_isolation = [process] {
    return games::background::restore_all_background_isolation(*games_of(process));
  };
  steps.runtime_policies_in_force = [resident] { return games::resident::runtime_policies_in_force(*resident); };
  steps.background_isolation_in_force = [process] {
    return games::background::background_snapshots_kept(*games_of(process));
  };
  steps.lower_exit_restore_mark = [process, resident] {
    resident->exiting = false;
    process->games_state.holds_end.lower();
  };
  steps.lower_background_stop = [process] {
    games::background::lower_background_stop(*games_of(process));
  };
  steps.release_timer = [process] { return tweaks::release_timer_at_exit(process->tweaks); };
  return steps;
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

// The event loop is ending: the account session is released on a thread of its own
// and waited for (after a safe exit it finds nothing left to release).
void release_session_at_loop_end(DesktopServices& services) {
  if (!services.exit_steps.release_session_on_exit) return;
  auto thread = services.platform.threads.spawn("", 0, [&services] {
    try {
      services.exit_steps.release_session_on_exit();
    } catch (...) {
      // A failing release must not keep the process from ending.
    }
  });
  if (!thread) fatal("unable to create the session release thread: " + platform::os_error_text(thread.error()));
  (*thread)->join();
}

// The process is ending: long work stops, and so does every child run, a tied child
// killed, an untied one (a system change) left to finish without its wait.
void end_process_work(ProcessServices& process) {
  process.ending.request_stop();
  process.games_state.holds_end.raise();
  process.platform.children.end_runs();
  process.platform.system_programs.end_runs();
}

}  // namespace

int run(platform::Platform& platform, platform::shell::Shell& shell, const std::vector<std::string>& args) {
  write_startup_checkpoint(platform, "run_enter");
  auto builder = shell.create_builder(args);
  write_startup_checkpoint(platform, "builder_created");
  register_plugins(*builder, platform);
  auto resident = std::make_shared<games::resident::ResidentState>();
  register_states(builder->states(), platform, resident);
  write_startup_checkpoint(platform, "manage_registered");

  // Lives until the process ends: detached threads (the recovery) may still use it.
  auto process = std::make_shared<ProcessServices>(platform);
  auto services = std::make_shared<DesktopServices>(
      DesktopServices{.platform = platform,
                      .recovery_steps = [process] { return startup_recovery_steps(process); },
                      .exit_steps = exit_steps(process, resident),
                      .resident_state = resident,
                      .ending = process->ending.get_token()});
  // The exit's last word with the account service: the session ends there too.
  if (auto account_state = builder->states().get<account::AccountState>())
    services->exit_steps.release_session_on_exit = [process, account_state] {
      account::AccountApp app = ipc::account_app(*process);
      account::release_session_on_exit(app, *account_state);
    };
  if (auto account_state = builder->states().get<account::AccountState>())
    services->resident.session_heartbeat = [process, account_state,
                                            push = ipc::live_player_session_push(builder->states(), platform)](
                                               const std::function<bool()>& ending) {
      account::send_session_heartbeat(
          process->platform.clock,
          [process, account_state] {
            account::AccountApp app = ipc::account_app(*process);
            app.leaving = account_state->leaving;
            return app;
          },
          *account_state, ending,
          push);
    };
  // Exit step 4, and its mark lowered again when the exit did not go through.
  if (auto audio = builder->states().get<ipc::AudioState>()) {
    services->exit_steps.stop_audio = [audio] { return ipc::stop_audio_on_exit(*audio); };
    services->exit_steps.lower_audio_exiting = [audio] { audio->exiting = false; };
    services->exit_steps.audio_running = [audio] { return ipc::audio_exit_has_work(*audio); };
  }
  services->resident.start_runtime_governor =
      runtime_background_hook(process, services->threads, resident, services->error_line);
  process->exit_steps = &services->exit_steps;
  // The live-player host leaves at the safe exit; an aborted exit lowers its mark.
  if (auto live_player = builder->states().get<update::LivePlayerState>()) {
    services->exit_steps.stop_live_player_host = [process, live_player] {
      return update::stop_live_player_host_on_exit(process->platform.clock, *live_player);
    };
    services->exit_steps.lower_host_stopping = [live_player] { update::lower_host_stopping(*live_player); };
    services->exit_steps.live_player_host_running = [live_player] {
      return update::live_player_host_running(*live_player);
    };
  }
  builder->set_setup([services](platform::shell::AppHandle& app) { return setup_app(app, *services); });
  write_startup_checkpoint(platform, "setup_registered");
  builder->add_window_event_listener(on_window_event);
  write_startup_checkpoint(platform, "window_event_registered");
  builder->set_quit_request_handler([services](platform::shell::AppHandle& app, platform::shell::QuitCause cause) {
    on_quit_requested(app, *services, cause);
  });
  builder->set_unfinished_work_query([services](platform::shell::AppHandle& app) {
    return exit_has_unfinished_work(app.state<OperationGate>().get(), services->exit_steps);
  });
  auto dispatcher = std::make_shared<Dispatcher>(command_table(*process), platform.pool);
  builder->set_invoke_handler([dispatcher](platform::shell::AppHandle& app, platform::shell::CommandCall& call) {
    return dispatcher->invoke_handler(app, call);
  });
  write_startup_checkpoint(platform, "builder_ready");

  auto app = builder->build(build_context_on_big_stack(platform));
  if (!app) fatal("error while building the application: " + app.error().message);
  const int code = (*app)->run([services, process](platform::shell::AppHandle&, platform::shell::RunEvent event) {
    if (event != platform::shell::RunEvent::Exit) return;
    // Work still waiting for the user stops now, before the host waits for the
    // answers in flight and the pool for the rest.
    end_process_work(*process);
    release_session_at_loop_end(*services);
  });
  // Also when the loop ended without its exit event (a failed setup).
  end_process_work(*process);
  services->threads->end_all();
  platform.pool.shutdown();
  // A journal replay is never cut off by the end of the process: wait for its status.
  // (A run that ends 0 had its setup succeed, and the setup's last act starts it.)
  if (auto recovery = builder->states().get<StartupRecoveryState>(); recovery && code == 0)
    recovery->status->wait_while_running();
  return code;
}

}  // namespace kova::app

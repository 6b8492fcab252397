#include "ipc/live_player_update_cmds.h"

// Built only where the component update library is (the Windows build has none yet).
#if KOVA_COMPONENT_UPDATE
#include <memory>

#include "app/operation_gate.h"
#include "config/app_context.h"
#include "update/component_download.h"
#include "update/component_install.h"
#include "update/live_player_update_check.h"

namespace kova::ipc {
namespace {

const json::Value* component_settings(const config::AppRecord& record) {
  return record.component_settings.find("livePlayerUpdate");
}

// The gate taken for a component install; its release puts it back to idle.
std::function<Result<update::GateRelease>()> component_install_gate(std::shared_ptr<app::OperationGate> gate) {
  return [gate]() -> Result<update::GateRelease> {
    auto guard = gate->begin_exclusive_operation(app::ExclusiveKind::ComponentInstall);
    if (!guard) return std::unexpected(guard.error());
    auto held = std::make_shared<app::OperationGuard>(std::move(*guard));
    return update::GateRelease([held] { app::release_operation_guard(std::move(*held)); });
  };
}

}  // namespace

std::vector<app::CommandSpec> live_player_update_commands(app::ProcessServices& services) {
  return {
      {"live_player_update_check", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("state");
         if (!state) return std::unexpected(state.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::ComponentCheckContext context{platform.environment, platform.files, platform.directories,
                                                     platform.http, component_settings(record)};
         return update::check_component_update(context, **state);
       }},
      {"live_player_download", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("state");
         if (!state) return std::unexpected(state.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::ComponentDownloadContext context{platform.environment, platform.files, platform.random,
                                                        platform.clock,       platform.http,  component_settings(record)};
         return update::run_component_download(context, **state);
       }},
      // The shell hands over the application alone: the states come through it.
      {"live_player_install", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("app");
         if (!state) return std::unexpected(state.error());
         auto gate = in.state<app::OperationGate>("app");
         if (!gate) return std::unexpected(gate.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::ComponentInstallContext context{platform.environment,
                                                       platform.files,
                                                       platform.directories,
                                                       platform.random,
                                                       platform.clock,
                                                       services.writer,
                                                       platform.processes.current_process_id(),
                                                       component_settings(record),
                                                       component_install_gate(*gate),
                                                       {}};
         return update::run_component_install(context, **state);
       }},
  };
}

}  // namespace kova::ipc

#endif

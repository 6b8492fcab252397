#include "ipc/live_player_update_cmds.h"

#include <memory>

#include "app/operation_gate.h"
#include "config/app_context.h"
#include "update/component_download.h"
#include "update/component_install.h"
#include "update/component_uninstall.h"
#include "update/live_player_stop.h"
#include "update/live_player_update_check.h"

namespace kova::ipc {
namespace {

const json::Value* component_settings(const config::AppRecord& record) {
  return record.component_settings.find("livePlayerUpdate");
}

// The gate taken for a component install or uninstall; its release puts it back to idle.
std::function<Result<update::GateRelease>()> component_gate(std::shared_ptr<app::OperationGate> gate,
                                                            app::ExclusiveKind kind) {
  return [gate, kind]() -> Result<update::GateRelease> {
    auto guard = gate->begin_exclusive_operation(kind);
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
         update::ComponentCheckContext context{platform.environment, platform.files, platform.directories,
                                               platform.http, component_settings(record)};
         context.ending = services.ending.get_token();
         return update::check_component_update(context, **state);
       }},
      {"live_player_download", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("state");
         if (!state) return std::unexpected(state.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         update::ComponentDownloadContext context{platform.environment, platform.files, platform.random,
                                                  platform.clock,       platform.http,  component_settings(record)};
         context.ending = services.ending.get_token();
         return update::run_component_download(context, **state);
       }},
      // The shell hands over the application alone: the states come through it.
      {"live_player_install", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("app");
         if (!state) return std::unexpected(state.error());
         auto gate = in.state<app::OperationGate>("app");
         if (!gate) return std::unexpected(gate.error());
         auto live_player = in.state<update::LivePlayerState>("app");
         if (!live_player) return std::unexpected(live_player.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::ComponentInstallContext context{
             platform.environment,
             platform.files,
             platform.directories,
             platform.random,
             platform.clock,
             services.writer,
             storage::current_writer_identity(platform.processes),
             component_settings(record),
             component_gate(*gate, app::ExclusiveKind::ComponentInstall),
             [&platform, live_player = *live_player] { return update::stop_live_player_host(platform.clock, *live_player); }};
         return update::run_component_install(context, **state);
       }},
      {"live_player_uninstall", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto live_player = in.state<update::LivePlayerState>("state");
         if (!live_player) return std::unexpected(live_player.error());
         auto gate = in.state<app::OperationGate>("gate");
         if (!gate) return std::unexpected(gate.error());
         platform::Platform& platform = services.platform;
         const update::ComponentUninstallContext context{
             platform.environment,
             platform.files,
             platform.directories,
             platform.random,
             storage::current_writer_identity(platform.processes),
             component_gate(*gate, app::ExclusiveKind::ComponentUninstall)};
         if (auto removed = update::uninstall_component(context, **live_player); !removed)
           return std::unexpected(removed.error());
         return json::Value(nullptr);
       }},
  };
}

}  // namespace kova::ipc


#include "ipc/live_player_update_cmds.h"

// Built only where the component update library is (the Windows build has none yet).
#if KOVA_COMPONENT_UPDATE
#include "config/app_context.h"
#include "update/live_player_update_check.h"

namespace kova::ipc {

std::vector<app::CommandSpec> live_player_update_commands(app::ProcessServices& services) {
  return {
      {"live_player_update_check", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerUpdateState>("state");
         if (!state) return std::unexpected(state.error());
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::ComponentCheckContext context{platform.environment, platform.files, platform.directories,
                                                     platform.http, record.component_settings.find("livePlayerUpdate")};
         return update::check_component_update(context, **state);
       }},
  };
}

}  // namespace kova::ipc

#endif

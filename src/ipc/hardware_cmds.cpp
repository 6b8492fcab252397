#include "ipc/hardware_cmds.h"

#include "app/startup_recovery.h"
#include "json/json.h"
#include "tuning/pawnio_installer.h"
#include "tuning/power_limit/recovery_status.h"

namespace kova::ipc {

std::vector<app::CommandSpec> hardware_recovery_commands(app::ProcessServices& services) {
  return {
      // Reads the records on every call and takes no lock; arguments are not read.
      {"hardware_tuning_recovery_status", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto startup = in.state<app::StartupRecoveryState>("startup");
         if (!startup) return std::unexpected(startup.error());
         platform::Platform& p = services.platform;
         return json::encode(tuning::power_limit::hardware_recovery_status(p.environment, p.files,
                                                                           (*startup)->value()));
       }},
  };
}

app::CommandSpec pawnio_installer_command() {
  return {"hardware_tuning_pawnio_installer", app::CommandMode::Sync,
          [](app::CommandInputs& in) -> Result<json::Value> {
            auto state = in.state<tuning::PawnIoInstallerState>("state");
            if (!state) return std::unexpected(state.error());
            auto action = in.required<tuning::PawnIoInstallerAction>("action");
            if (!action) return std::unexpected(action.error());
            return tuning::hardware_tuning_pawnio_installer(**state, *action);
          }};
}

}  // namespace kova::ipc

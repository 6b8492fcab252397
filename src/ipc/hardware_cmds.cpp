#include "ipc/hardware_cmds.h"

#include "app/startup_recovery.h"
#include "json/json.h"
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

}  // namespace kova::ipc

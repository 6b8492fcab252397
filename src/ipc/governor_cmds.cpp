#include "ipc/governor_cmds.h"

#include "config/access_table.h"
#include "games/governor/process_lasso.h"
#include "games/resident/governor_export.h"

namespace kova::ipc {

std::vector<app::CommandSpec> governor_commands(app::ProcessServices& services,
                                                std::shared_ptr<const config::PickedPaths> picked_folders) {
  return {{"process_lasso_close", app::CommandMode::Async, [&services](app::CommandInputs&) -> Result<json::Value> {
             auto status = games::governor::close_process_lasso(services.platform);
             if (!status) return std::unexpected(status.error());
             return json::encode(*status);
           }},
          // On the blocking pool: it waits for a tick that holds the governor's lock.
          {"governor_shadow_export", app::CommandMode::Async,
           [picked_folders](app::CommandInputs& in) -> Result<json::Value> {
             auto export_dir = in.optional<std::string>("exportDir");
             if (!export_dir) return std::unexpected(export_dir.error());
             // The page names a folder; only one the user picked in this run is written to.
             if (*export_dir)
               if (auto allowed = picked_folders->check(**export_dir); !allowed) return std::unexpected(allowed.error());
             auto resident = in.state<games::resident::ResidentState>("state");
             if (!resident) return std::unexpected(resident.error());
             auto path = games::resident::export_governor_diagnostics(**resident, *export_dir);
             if (!path) return std::unexpected(path.error());
             return json::Value(*path);
           }}};
}

}  // namespace kova::ipc

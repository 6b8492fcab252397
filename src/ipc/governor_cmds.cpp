#include "ipc/governor_cmds.h"

#include "games/governor/process_lasso.h"

namespace kova::ipc {

std::vector<app::CommandSpec> governor_commands(app::ProcessServices& services) {
  return {{"process_lasso_close", app::CommandMode::Async, [&services](app::CommandInputs&) -> Result<json::Value> {
             auto status = games::governor::close_process_lasso(services.platform);
             if (!status) return std::unexpected(status.error());
             return json::encode(*status);
           }}};
}

}  // namespace kova::ipc

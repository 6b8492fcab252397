#include "ipc/resident_cmds.h"

#include "games/resident/resident_state.h"

namespace kova::ipc {

std::vector<app::CommandSpec> resident_commands() {
  return {
      {"resident_status", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto resident = in.state<games::resident::ResidentState>("state");
         if (!resident) return std::unexpected(resident.error());
         return json::encode((*resident)->status());
       }},
  };
}

}  // namespace kova::ipc

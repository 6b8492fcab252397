#include "ipc/timer_cmds.h"

#include <exception>
#include <string>

#include "games/resident/resident_state.h"
#include "ipc/task_failure.h"
#include "measure/timer/timer_precision_request.h"

namespace kova::ipc {

std::vector<app::CommandSpec> timer_commands(app::ProcessServices& services) {
  return {
      {"timer_precision", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<measure::TimerPrecisionRequest>("request");
         if (!request) return std::unexpected(request.error());
         auto resident = in.state<games::resident::ResidentState>("state");
         if (!resident) return std::unexpected(resident.error());
         const bool game_running = !(*resident)->game_process_ids().empty();
         return as_task("计时器任务失败: ", [&] {
           return measure::handle_timer_precision_request(services.tweaks, *request, game_running);
         });
       }},
  };
}

}  // namespace kova::ipc

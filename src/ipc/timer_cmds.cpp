#include "ipc/timer_cmds.h"

#include <exception>
#include <memory>
#include <string>

#include "games/resident/resident_state.h"
#include "ipc/task_failure.h"
#include "measure/timer/timer_precision_request.h"

namespace kova::ipc {

std::vector<app::CommandSpec> timer_commands(app::ProcessServices& services) {
  // The process's timer scans live as long as the command table.
  auto scans = std::make_shared<measure::TimerScans>();
  return {
      {"timer_precision", app::CommandMode::Async,
       [&services, scans](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<measure::TimerPrecisionRequest>("request");
         if (!request) return std::unexpected(request.error());
         auto resident = in.state<games::resident::ResidentState>("state");
         if (!resident) return std::unexpected(resident.error());
         const bool game_running = !(*resident)->game_process_ids().empty();
         return as_task("计时器任务失败: ", [&] {
           return measure::handle_timer_precision_request(services.tweaks, *scans, *request, game_running,
                                                          services.ending.get_token());
         });
       }},
      // A page reloaded while a scan goes on follows it here and shows its outcome.
      {"timer_scan_status", app::CommandMode::Sync,
       [scans](app::CommandInputs&) -> Result<json::Value> { return measure::timer_scan_status(*scans); }},
  };
}

}  // namespace kova::ipc

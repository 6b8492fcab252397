#include "ipc/probe_cmds.h"

#include "games/probes/probe_request.h"
#include "ipc/task_failure.h"

namespace kova::ipc {

std::vector<app::CommandSpec> runtime_probe_commands(app::ProcessServices& services) {
  return {
      // Asynchronous: a real-game probe holds its change for seconds.
      {"runtime_probe", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = in.required<games::probes::RuntimeProbeRequest>("req");
         if (!request) return std::unexpected(request.error());
         return as_task("运行期能力探针任务失败: ", [&]() -> Result<json::Value> {
           auto context = games::games_context(services.platform, services.writer, services.games_state);
           auto report = games::probes::runtime_probe(games::probes::built_probe_entry_points(context), *request);
           if (!report) return std::unexpected(report.error());
           return games::probes::encode_probe_report(*report);
         });
       }},
  };
}

}  // namespace kova::ipc

#include "ipc/resource_measure_cmds.h"

#include "app/resource_shell_bridge.h"
#include "games/resident/resident_state.h"
#include "measure/resource/runtime_resource_session.h"

namespace kova::ipc {

std::vector<app::CommandSpec> resource_measure_commands(app::ProcessServices& services) {
  return {
      {"measure_runtime_resource_baseline", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto mode = in.required<measure::SampleMode>("mode");
         if (!mode) return std::unexpected(mode.error());
         auto trace = in.optional<bool>("trace");
         if (!trace) return std::unexpected(trace.error());
         auto resident = in.state<games::resident::ResidentState>("resident");
         if (!resident) return std::unexpected(resident.error());
         auto baseline = in.state<measure::ResourceBaselineState>("state");
         if (!baseline) return std::unexpected(baseline.error());
         measure::ResourceSession session{services.platform, app::make_resource_shell(in.app(), services.platform),
                                          **resident, services.ending.get_token()};
         auto report = measure::measure_runtime_resource_baseline(session, **baseline, *mode, *trace);
         if (!report) return std::unexpected(report.error());
         return json::encode(*report);
       }},
      {"runtime_resource_baseline_status", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto returns = in.state<measure::WindowReturnState>("windowReturn");
         if (!returns) return std::unexpected(returns.error());
         auto baseline = in.state<measure::ResourceBaselineState>("state");
         if (!baseline) return std::unexpected(baseline.error());
         return json::encode(measure::runtime_resource_baseline_status(**baseline, **returns));
       }},
  };
}

}  // namespace kova::ipc

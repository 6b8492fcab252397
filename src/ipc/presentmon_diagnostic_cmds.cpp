#include "ipc/presentmon_diagnostic_cmds.h"

#include <string>

#include "config/access_table.h"
#include "ipc/runtime_sidecar.h"
#include "measure/longframe/desktop_tool_activity.h"
#include "measure/longframe/diagnostic_export.h"
#include "measure/presentmon/presentmon_sample_state.h"

namespace kova::ipc {

std::vector<app::CommandSpec> presentmon_diagnostic_commands(
    app::ProcessServices& services, std::shared_ptr<const config::PickedPaths> picked) {
  return {
      // It waits on the sidecar for the whole capture.
      {"measure_presentmon_diagnostic", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto game_id = in.required<std::string>("gameId");
         if (!game_id) return std::unexpected(game_id.error());
         auto seconds = in.required<std::uint8_t>("durationSeconds");
         if (!seconds) return std::unexpected(seconds.error());
         auto sample_state = in.state<measure::PresentMonSampleState>("state");
         if (!sample_state) return std::unexpected(sample_state.error());
         auto sidecar = in.state<RuntimeSidecarState>("sidecarState");
         if (!sidecar) return std::unexpected(sidecar.error());
         const measure::PresentMonSampleClaim claim(**sample_state);
         if (!claim.held()) return fail(measure::kPresentMonSampleBusy);
         // The diagnostic run bounds the duration itself; its refusal comes back as is.
         auto result =
             run_sidecar_result(services.platform, "diagnostic", *game_id, *seconds, **sidecar);
         if (!result) return std::unexpected(result.error());
         auto report = sidecar_report_of(*result);
         if (!report) return std::unexpected(report.error());
         return measure::with_desktop_tool_activity(std::move(*report), result->find("alignment"),
                                                    services.games_state.timeline);
       }},
      // The write flushes to disk: on the blocking pool.
      {"export_presentmon_diagnostic", app::CommandMode::Async,
       [&services, picked](app::CommandInputs& in) -> Result<json::Value> {
         auto report = in.required<json::Value>("report");
         if (!report) return std::unexpected(report.error());
         auto path = in.required<std::string>("path");
         if (!path) return std::unexpected(path.error());
         const measure::DiagnosticExportTarget target{services.platform.files, services.writer,
                                                      *picked};
         auto saved = measure::export_diagnostic_report(target, *report, *path);
         if (!saved) return std::unexpected(saved.error());
         return json::Value(std::move(*saved));
       }},
  };
}

}  // namespace kova::ipc

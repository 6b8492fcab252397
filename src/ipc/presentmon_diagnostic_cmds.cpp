#include "ipc/presentmon_diagnostic_cmds.h"

#include <string>

#include "config/access_table.h"
#include "ipc/frame_sidecar_request.h"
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
         auto result = run_frame_sidecar_request(services.platform, in, "diagnostic", services.ending.get_token());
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

#include "ipc/presentmon_diagnostic_cmds.h"

#include <memory>
#include <string>

#include "config/access_table.h"
#include "ipc/frame_diagnostic_runs.h"
#include "ipc/frame_sidecar_request.h"
#include "ipc/runtime_sidecar.h"
#include "measure/longframe/desktop_tool_activity.h"
#include "measure/longframe/diagnostic_export.h"
#include "measure/presentmon/presentmon_sample_state.h"

namespace kova::ipc {
namespace {

// The sidecar's report with this process's own policy writes during the capture.
Result<json::Value> diagnose(app::ProcessServices& services, const FrameSidecarRequest& request) {
  auto result = run_sidecar_result(services.platform, "diagnostic", request.game_id,
                                   request.seconds, *request.sidecar, services.ending.get_token());
  if (!result) return std::unexpected(result.error());
  auto report = sidecar_report_of(*result);
  if (!report) return std::unexpected(report.error());
  return measure::with_desktop_tool_activity(std::move(*report), result->find("alignment"),
                                             services.games_state.timeline);
}

}  // namespace

std::vector<app::CommandSpec> presentmon_diagnostic_commands(
    app::ProcessServices& services, std::shared_ptr<const config::PickedPaths> picked) {
  // The process's diagnostics live as long as the command table.
  auto diagnostics = std::make_shared<FrameDiagnosticRuns>();
  return {
      // It waits on the sidecar for the whole capture. Its end is kept for a page
      // reloaded while it ran.
      {"measure_presentmon_diagnostic", app::CommandMode::Async,
       [&services, diagnostics](app::CommandInputs& in) -> Result<json::Value> {
         auto request = read_frame_sidecar_request(in);
         if (!request) return std::unexpected(request.error());
         const measure::PresentMonSampleClaim claim(*request->sample_state);
         if (!claim.held()) return fail(measure::kPresentMonSampleBusy);
         FrameDiagnosticRuns::Run run(*diagnostics, request->seconds,
                                      services.platform.clock.monotonic_ns());
         auto report = diagnose(services, *request);
         run.finish(report);
         return report;
       }},
      // Whether a diagnostic runs (another measurement that holds the flag is none),
      // how far it is and its last end.
      {"presentmon_diagnostic_status", app::CommandMode::Sync,
       [&services, diagnostics](app::CommandInputs&) -> Result<json::Value> {
         return diagnostics->status(services.platform.clock.monotonic_ns());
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

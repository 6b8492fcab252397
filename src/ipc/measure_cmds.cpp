#include "ipc/measure_cmds.h"

#include <memory>

#include "ipc/frame_sidecar_request.h"
#include "ipc/runtime_sidecar.h"
#include "ipc/task_failure.h"
#include "json/json.h"
#include "measure/kept_outcome.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_conformance.h"
#include "measure/presentmon/presentmon_sample_state.h"

namespace kova::ipc {

std::vector<app::CommandSpec> frame_sampling_commands(app::ProcessServices& services) {
  // The process's conformance checks live as long as the command table.
  auto checks = std::make_shared<measure::KeptOutcome<measure::ConformanceReport>>();
  return {
      // It waits on the sidecar for the whole capture.
      {"measure_presentmon_sample", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto result = run_frame_sidecar_request(services.platform, in, "sample", services.ending.get_token());
         if (!result) return result;
         return sidecar_report_of(*result);
       }},
      // The probe and the console run for several seconds; the flag is released on
      // the pool's thread before the answer leaves. The check's end is kept for a
      // page reloaded while it ran.
      {"measure_presentmon_conformance", app::CommandMode::Async,
       [&services, checks](app::CommandInputs& in) -> Result<json::Value> {
         auto sample_state = in.state<measure::PresentMonSampleState>("state");
         if (!sample_state) return std::unexpected(sample_state.error());
         const measure::PresentMonSampleClaim claim(**sample_state);
         if (!claim.held()) return fail(measure::kPresentMonSampleBusy);
         measure::KeptOutcome<measure::ConformanceReport>::Run run(*checks);
         auto report = as_task("PresentMon 自检任务失败: ",
                               [&] { return measure::run_presentmon_conformance(services.platform, services.ending.get_token()); });
         run.finish(report);
         if (!report) return std::unexpected(report.error());
         return json::encode(*report);
       }},
      // Whether a check runs (a sampling that holds the flag is none) and its last end.
      {"presentmon_conformance_status", app::CommandMode::Sync,
       [checks](app::CommandInputs&) -> Result<json::Value> { return json::encode(checks->status()); }},
      // The service manager and a library load block: it runs on the blocking pool,
      // and never fails.
      {"measure_presentmon_capability", app::CommandMode::Async,
       [&services](app::CommandInputs&) -> Result<json::Value> {
         return json::encode(measure::presentmon_service_status(services.platform));
       }},
  };
}

}  // namespace kova::ipc

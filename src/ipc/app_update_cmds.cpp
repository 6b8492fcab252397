#include "ipc/app_update_cmds.h"

// Built only where the update library is (the Windows build has none yet).
#if KOVA_COMPONENT_UPDATE
#include "app/command_inputs.h"
#include "app/operation_gate.h"
#include "config/app_context.h"
#include "update/app_update_actions.h"

namespace kova::ipc {

std::vector<app::CommandSpec> app_update_commands(app::ProcessServices& services) {
  return {
      {"app_update", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::UpdateState>("state");
         if (!state) return std::unexpected(state.error());
         auto gate = in.state<app::OperationGate>("gate");
         if (!gate) return std::unexpected(gate.error());
         auto request = in.required<json::Value>("request");
         if (!request) return std::unexpected(request.error());
         auto decoded = update::read_update_request(*request);
         if (!decoded) return fail(app::input_text::invalid_args(in.command(), "request", decoded.error().message));
         const config::AppRecord record = config::build_app_record();
         platform::Platform& platform = services.platform;
         const update::AppUpdateContext context{platform.http,
                                                platform.files,
                                                platform.environment,
                                                platform.random,
                                                record.component_settings.find("updater"),
                                                [gate = *gate] { return gate->check_exit_gate(); },
                                                {}};
         auto status = update::run_app_update(context, **state, *decoded);
         if (!status) return std::unexpected(status.error());
         return update::serialize_update_status(*status);
       }},
  };
}

}  // namespace kova::ipc

#endif

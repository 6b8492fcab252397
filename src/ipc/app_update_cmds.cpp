#include "ipc/app_update_cmds.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_update_install.h"
#include "app/command_inputs.h"
#include "app/operation_gate.h"
#include "config/app_context.h"
#include "ipc/account_cmds.h"
#include "update/app_update_actions.h"

namespace kova::ipc {
namespace {

// The installer runs: the process ends here, as the shell's updater ends it, without
// the event loop's exit (whose session release would undo the record the install
// left for the next run).
[[noreturn]] void end_for_installer(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The install on this pool thread; a task that breaks down answers the fixed message.
std::function<Result<update::UpdateStatus>()> install_action(app::ProcessServices& services,
                                                             platform::shell::AppHandle& app,
                                                             const json::Value* updater_entry) {
  if (!services.exit_steps) return {};
  return [&services, &app, updater_entry]() -> Result<update::UpdateStatus> {
    try {
      app::UpdateInstallServices install{services.platform, *services.exit_steps, account_app(services),
                                         updater_entry, end_for_installer};
      return app::install_app_update_blocking(app, install);
    } catch (...) {
      return fail(std::string(update::kInstallBrokeDown));
    }
  };
}

}  // namespace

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
         const json::Value* updater = record.component_settings.find("updater");
         platform::Platform& platform = services.platform;
         const update::AppUpdateContext context{platform.http,
                                                platform.files,
                                                platform.environment,
                                                platform.random,
                                                platform.processes,
                                                updater,
                                                [gate = *gate] { return gate->check_exit_gate(); },
                                                install_action(services, in.app(), updater),
                                                services.ending.get_token()};
         auto status = update::run_app_update(context, **state, *decoded);
         if (!status) return std::unexpected(status.error());
         return update::serialize_update_status(*status);
       }},
  };
}

}  // namespace kova::ipc


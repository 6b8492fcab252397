#include "ipc/runtime_cmds.h"

#include "ipc/runtime_sidecar.h"

namespace kova::ipc {
namespace {


// A command without arguments of its own that hands the managed state to `operation`
// and answers its boolean.
app::CommandSpec state_command(std::string_view name, app::CommandMode mode, std::function<Result<bool>(RuntimeSidecarState&)> operation) {
  return {name, mode, [operation = std::move(operation)](app::CommandInputs& in) -> Result<json::Value> {
            auto state = in.state<RuntimeSidecarState>("state");
            if (!state) return std::unexpected(state.error());
            auto answer = operation(**state);
            if (!answer) return std::unexpected(answer.error());
            return json::Value(*answer);
          }};
}

}  // namespace

std::vector<app::CommandSpec> runtime_sidecar_commands(app::ProcessServices& services) {
  return {
      state_command("runtime_sidecar_start", app::CommandMode::Async,
                    [&services](RuntimeSidecarState& state) { return runtime_sidecar_start(services.platform, {}, state); }),
      state_command("runtime_sidecar_status", app::CommandMode::Sync, runtime_sidecar_status),
      state_command("runtime_sidecar_stop", app::CommandMode::Sync, runtime_sidecar_stop),
  };
}

}  // namespace kova::ipc

#include "ipc/presentmon_installer_cmds.h"

#include "json/json.h"
#include "measure/presentmon/presentmon_installer.h"

namespace kova::ipc {
namespace {

using measure::PresentMonInstallerState;
using measure::PresentMonInstallerStatus;

Result<json::Value> encoded(Result<PresentMonInstallerStatus> status) {
  if (!status) return std::unexpected(status.error());
  return json::encode(*status);
}

}  // namespace

std::vector<app::CommandSpec> presentmon_installer_commands(app::ProcessServices& services) {
  return {
      {"presentmon_installer_status", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<PresentMonInstallerState>("state");
         if (!state) return std::unexpected(state.error());
         return json::encode(measure::presentmon_installer_snapshot(**state));
       }},
      // Both starts ask the service manager and load the API library before the
      // thread starts: they run on the blocking pool and answer once it started.
      {"presentmon_installer_download", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<PresentMonInstallerState>("state");
         if (!state) return std::unexpected(state.error());
         return encoded(measure::presentmon_installer_download(services.platform, *state, services.ending.get_token()));
       }},
      {"presentmon_installer_install", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<PresentMonInstallerState>("state");
         if (!state) return std::unexpected(state.error());
         return encoded(measure::presentmon_installer_install(services.platform, *state, services.ending.get_token()));
       }},
      {"presentmon_installer_cancel", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<PresentMonInstallerState>("state");
         if (!state) return std::unexpected(state.error());
         return json::encode(measure::presentmon_installer_cancel(**state));
       }},
  };
}

}  // namespace kova::ipc

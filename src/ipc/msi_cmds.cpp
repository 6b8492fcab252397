#include "ipc/msi_cmds.h"

#include "msi/msi_request.h"

namespace kova::ipc {

app::CommandSpec msi_device_manager_command(app::ProcessServices& services) {
  return {"msi_device_manager", app::CommandMode::Async,
          [&services](app::CommandInputs& in) -> Result<json::Value> {
            auto request = in.required<msi::MsiDeviceRequest>("req");
            if (!request) return std::unexpected(request.error());
            msi::MsiContext context{services.platform, services.writer};
            auto reply = msi::handle_msi_device_request(context, *request);
            if (!reply) return std::unexpected(reply.error());
            return json::encode(*reply);
          }};
}

}  // namespace kova::ipc

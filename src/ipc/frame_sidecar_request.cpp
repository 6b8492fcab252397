#include "ipc/frame_sidecar_request.h"

#include <string>
#include <utility>

#include "app/command_inputs.h"
#include "ipc/runtime_sidecar.h"
#include "measure/presentmon/presentmon_sample_state.h"

namespace kova::ipc {

Result<FrameSidecarRequest> read_frame_sidecar_request(app::CommandInputs& in) {
  auto game_id = in.required<std::string>("gameId");
  if (!game_id) return std::unexpected(game_id.error());
  auto seconds = in.required<std::uint8_t>("durationSeconds");
  if (!seconds) return std::unexpected(seconds.error());
  auto sample_state = in.state<measure::PresentMonSampleState>("state");
  if (!sample_state) return std::unexpected(sample_state.error());
  auto sidecar = in.state<RuntimeSidecarState>("sidecarState");
  if (!sidecar) return std::unexpected(sidecar.error());
  return FrameSidecarRequest{std::move(*game_id), *seconds, std::move(*sample_state),
                             std::move(*sidecar)};
}

Result<json::Value> run_frame_sidecar_request(platform::Platform& platform, app::CommandInputs& in,
                                              std::string_view kind, std::stop_token ending) {
  auto request = read_frame_sidecar_request(in);
  if (!request) return std::unexpected(request.error());
  const measure::PresentMonSampleClaim claim(*request->sample_state);
  if (!claim.held()) return fail(measure::kPresentMonSampleBusy);
  return run_sidecar_result(platform, kind, request->game_id, request->seconds, *request->sidecar,
                            std::move(ending));
}

}  // namespace kova::ipc

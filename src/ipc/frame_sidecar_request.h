#pragma once
// A frame measurement the runtime sidecar makes for a library game ("sample" or
// "diagnostic"): the request's "gameId" and "durationSeconds", the frame-sampling flag
// held for the whole call (one frame measurement at a time), then the sidecar's whole
// result object. The run bounds the duration itself; its refusal comes back as is.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace kova::platform {
struct Platform;
}
namespace kova::app {
class CommandInputs;
}
namespace kova::measure {
struct PresentMonSampleState;
}

namespace kova::ipc {

class RuntimeSidecarState;

// The arguments and the process states one frame measurement needs.
struct FrameSidecarRequest {
  std::string game_id;
  std::uint8_t seconds = 0;
  std::shared_ptr<measure::PresentMonSampleState> sample_state;
  std::shared_ptr<RuntimeSidecarState> sidecar;
};
Result<FrameSidecarRequest> read_frame_sidecar_request(app::CommandInputs& in);

// The measurement's sidecar ends once `ending` is requested (the process is ending).
Result<json::Value> run_frame_sidecar_request(platform::Platform& platform, app::CommandInputs& in,
                                              std::string_view kind, std::stop_token ending);

}  // namespace kova::ipc

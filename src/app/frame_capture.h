#pragma once
// The frame measurements the sidecar runs. Each bounds its length itself and
// answers a JSON report or a message; neither ends the process. The long-frame
// diagnostic is not built yet: after the bound check it answers that the mode is not
// available.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::platform {
struct Platform;
}

namespace kova::app {

inline constexpr const char* kCaptureLengthMessage = "采样时长必须在 5–30 秒之间";

Result<json::Value> sample_frames_as_json(platform::Platform& platform, const std::string& game_id,
                                          std::uint8_t seconds);
Result<json::Value> run_frame_diagnostic_as_json(const std::string& game_id, std::uint8_t seconds);

}  // namespace kova::app

#pragma once
// The frame measurements the sidecar runs. Each bounds its length itself and
// answers a JSON report or a message; neither ends the process.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::platform {
struct Platform;
}

namespace kova::app {

Result<json::Value> sample_frames_as_json(platform::Platform& platform, const std::string& game_id,
                                          std::uint8_t seconds);

// The long-frame diagnostic's report, and where its capture sat on the machine's
// performance counter (null when the kernel trace gave no result).
struct FrameDiagnosticAnswer {
  json::Value report;
  json::Value alignment;
};
Result<FrameDiagnosticAnswer> run_frame_diagnostic_as_json(platform::Platform& platform, const std::string& game_id,
                                                           std::uint8_t seconds);

}  // namespace kova::app

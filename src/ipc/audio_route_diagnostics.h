#pragma once
// The device self-test: a private route from the chosen source endpoint to the chosen
// output, which plays a quiet 440 Hz tone into the source for 2 to 15 s and is judged
// on its final counters. It holds the offline gate throughout, refuses while the
// user's route runs or a recovery is unacknowledged, changes no Windows device, writes
// no recovery marker, and its handle never enters the audio state.
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "ipc/audio_state.h"
#include "ipc/audio_records.h"
#include "json/value.h"
#include "route/route_state.h"

namespace kova::ipc {

inline constexpr const char* kSelfTestTaskFailed = "设备自检任务失败：";
inline constexpr float kSelfTestMinimumPeak = 0.0005f;

struct RouteSelfTestResult {
  bool passed = false;
  std::uint64_t duration_ms = 0;
  // The route thread's state at the end; none when the route did not start.
  std::optional<audio::RouteRuntimeState> snapshot;
  std::optional<std::string> failure;
  std::string evidence_scope;
};

// "seconds" held to 2 ... 15.
std::uint32_t self_test_seconds(std::uint8_t requested);

// Why a final snapshot did not pass, first match wins: no frames, a near-silent peak,
// faults without an error code, else the route's error.
std::string judge_self_test_capture(std::uint64_t frames_processed, float captured_peak,
                                    const std::optional<std::string>& error_code,
                                    const std::optional<std::string>& error_message);

// The keys in their order, absent values as null.
json::Value route_self_test_result_json(const RouteSelfTestResult& result);

Result<RouteSelfTestResult> route_self_test_body(const RouteSelfTestRequest& request, AudioState& state);

// The "audio_route_self_test" row.
app::CommandSpec audio_route_self_test_command();

}  // namespace kova::ipc

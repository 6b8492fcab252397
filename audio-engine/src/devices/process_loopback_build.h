#pragma once
// The one Windows build gate of process loopback capture, asked by the endpoint probe's
// status and by the activation alike: build 20348 or later, the first whose process
// loopback activation Windows documents. A build that cannot be read is not let through.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_error.h"
#include "platform/audio.h"

namespace kova::audio {

inline constexpr const char* kProcessLoopbackUnknownBuildReason = "无法确定真实系统 build；不放行进程捕获";

// The build RtlGetVersion reports; nullopt when it fails.
std::optional<std::uint32_t> read_os_build(platform::CoreAudio& audio);

bool process_loopback_build_allowed(std::optional<std::uint32_t> build);

// Why a process recording is refused on `build`, naming the gate: nullopt where the
// gate lets it through ("process_loopback_unsupported_os" otherwise).
std::optional<EngineError> process_loopback_build_refusal(std::optional<std::uint32_t> build);

}  // namespace kova::audio

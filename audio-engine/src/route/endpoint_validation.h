#pragma once
// Whether a pair of endpoints may be joined by the real-time route, decided from a
// probe's endpoint list alone (no stream is opened, nothing changes): two exact ids
// of two different active render endpoints that the probe read without error, both
// with a shared mix format of 32-bit float stereo at one sample rate — the route
// never resamples, down-mixes or changes the channel count. The source's faults are
// reported before the output's, and every id is checked before any entry is looked up.
#include <span>
#include <string>
#include <string_view>

#include "devices/endpoint_probe.h"
#include "engine/engine_error.h"
#include "route/route_status.h"

namespace kova::audio {

// 1 to 2,048 bytes and no character of U+0000..U+001F or U+007F..U+009F.
EngineResult<void> check_endpoint_id(std::string_view id);
// Both ids by the id rule, then byte for byte different.
EngineResult<void> check_distinct_endpoints(std::string_view source_id, std::string_view output_id);
// The one entry whose id equals `id` byte for byte.
EngineResult<const PlaybackEndpointInfo*> match_endpoint_exactly(std::span<const PlaybackEndpointInfo> endpoints,
                                                                 std::string_view id);
// `role` is "输入" for the source, "输出" for the output.
EngineResult<void> check_endpoint_active_render(const PlaybackEndpointInfo& endpoint, std::string_view role);
EngineResult<void> check_endpoint_format(const MixFormat& format, std::string_view role);
AudioRouteStatus describe_endpoint_pair(const PlaybackEndpointInfo& source, const PlaybackEndpointInfo& output,
                                        std::uint32_t sample_rate);

// Replaces `status` whole: "validated" with the common rate and the scope's three
// notes, or "failed" with the first failing check's error (which is also returned).
EngineResult<void> validate_route_endpoints(AudioRouteStatus& status, const std::string& source_id,
                                            const std::string& output_id,
                                            std::span<const PlaybackEndpointInfo> endpoints);

}  // namespace kova::audio

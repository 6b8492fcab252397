#pragma once
// Reading one capture packet into the caller's buffer, as every capture stream of the
// engine does it: silence as zeros (its data is never read), a packet that does not
// fit refused, a non-silent packet without data refused, and the packet always
// released with its full frame count, also after a refusal, so no error leaves a
// packet held. Nothing is allocated.
#include <cstdint>
#include <span>

#include "devices/capture.h"
#include "engine/engine_error.h"
#include "platform/audio.h"

namespace kova::audio {

// How a stream names its failures.
struct PacketReadRules {
  EngineError (*get_buffer_failed)(platform::HResult);
  EngineError (*release_failed)(platform::HResult);
  const char* too_large_code;
  const char* too_large_message;
};

EngineResult<CapturedPacket> read_packet_into(platform::AudioCaptureClient& capture,
                                              std::span<std::uint8_t> destination, const PacketReadRules& rules);

}  // namespace kova::audio

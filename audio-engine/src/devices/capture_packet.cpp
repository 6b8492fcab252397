/*
 * Takes one packet from the capture client, fills the caller's span from it and hands it back
 * before returning any result. A refusal is therefore only noted in `refused` and reported after
 * the release.
 */
#include "devices/capture_packet.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kova::audio {

EngineResult<CapturedPacket> read_packet_into(platform::AudioCaptureClient& capture,
                                              std::span<std::uint8_t> destination, const PacketReadRules& rules) {
  constexpr std::size_t kFrameBytes = 8;
  platform::CapturePacketView view;
  if (const platform::HResult h = capture.get_buffer(view); !platform::hr_succeeded(h))
    return engine_fail(rules.get_buffer_failed(h));
  std::optional<EngineError> refused;
  const std::size_t bytes = std::size_t{view.frames} * kFrameBytes;
  // Counts whole frames: a span of 4100 bytes holds 512, so a packet of 513 is refused. The silent
  // test comes next, ahead of the data test, because a silent packet may come without data.
  if (destination.size() / kFrameBytes < view.frames) {
    refused = EngineError{rules.too_large_message, rules.too_large_code};
  } else if (view.flags & platform::kBufferFlagsSilent) {
    std::fill_n(destination.begin(), bytes, std::uint8_t{0});
  } else if (view.frames > 0) {
    // Reached only with frames to copy, so an empty packet with null data is accepted.
    if (!view.data)
      refused = EngineError{"非静音包缺少完整数据", "null_audio_buffer"};
    else
      std::memcpy(destination.data(), view.data, bytes);
  }
  // The packet is consumed whatever happened to it.
  const platform::HResult released = capture.release_buffer(view.frames);
  // The refusal wins when the release failed as well.
  if (refused) return engine_fail(std::move(*refused));
  if (!platform::hr_succeeded(released)) return engine_fail(rules.release_failed(released));
  CapturedPacket packet;
  packet.frames = view.frames;
  packet.device_position = view.device_position;
  packet.qpc_position = view.qpc_position;
  packet.discontinuity = (view.flags & platform::kBufferFlagsDataDiscontinuity) != 0;
  packet.silent = (view.flags & platform::kBufferFlagsSilent) != 0;
  packet.timestamp_error = (view.flags & platform::kBufferFlagsTimestampError) != 0;
  return packet;
}

}  // namespace kova::audio

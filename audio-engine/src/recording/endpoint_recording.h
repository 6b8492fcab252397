#pragma once
// The endpoint-mix recording (thread "audio-endpoint-recording"): the whole mix of
// one playback endpoint the user chose by its exact id, captured through the capture
// bridge at the endpoint's own mix rate and stored as it comes, never converted,
// mixed down or taken from another device.
#include <cstdint>
#include <span>
#include <string>

#include "devices/capture.h"
#include "recording/recording_session.h"

namespace kova::audio {

struct EndpointRecordingRequest {
  std::string endpoint_id;
  bool acknowledge_all_endpoint_audio = false;
  bool no_microphone = false;
};

inline constexpr std::size_t kMaxEndpointIdBytes = 2'048;
inline constexpr std::uint32_t kMaxDeviceBufferFrames = 192'000;

EngineResult<SealedRecording> record_endpoint_mix(SessionServices services, const EndpointRecordingRequest& request,
                                                  const std::string& root, std::uint32_t seconds,
                                                  const StopFlag& stop);

// Captures into `queue` until the stop flag, the time limit, missing audio or an
// error; packets of more than `capacity` frames end it.
EngineResult<StopReason> endpoint_capture_loop(SessionServices services, CaptureBridge& bridge,
                                               std::uint32_t sample_rate, std::uint32_t seconds,
                                               const StopFlag& stop, std::uint32_t capacity,
                                               std::span<std::uint8_t> packet, RecordingQueue& queue);

}  // namespace kova::audio

#pragma once
// The capture bridge: the engine's one way of capturing the whole mix of a playback
// endpoint — a shared-mode, event-driven loopback stream on the endpoint named by its
// exact id. It never opens a capture (microphone) endpoint and never falls back to
// another device: an endpoint that is not an active render endpoint is refused
// ("wrong_source") before any audio client exists.
//
// A bridge is opened stopped; its holder starts it once, reads a packet whenever its
// event is signalled (`event()`, for WaitForSingleObject/ForMultipleObjects), stops it
// and lets it go, which releases both interfaces and closes the event. It is made,
// used and dropped on one thread, which has entered the multithreaded COM apartment,
// and holds no lock. Every Windows failure is returned once (map_wasapi_error), never
// retried. Reading a packet allocates nothing: the destination is the caller's.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "devices/owned_event.h"
#include "devices/wasapi_error.h"
#include "engine/engine_error.h"
#include "platform/audio.h"

namespace kova::audio {

// One loopback packet as read into the caller's buffer (8 bytes a frame).
struct CapturedPacket {
  std::uint32_t frames = 0;
  std::uint64_t device_position = 0;
  std::uint64_t qpc_position = 0;
  // The packet flags, reported and not acted on: what they mean for counters and
  // timing is the caller's.
  bool discontinuity = false;
  bool silent = false;
  bool timestamp_error = false;
};

class CaptureBridge {
 public:
  CaptureBridge(CaptureBridge&&) noexcept = default;
  CaptureBridge& operator=(CaptureBridge&&) noexcept = default;
  ~CaptureBridge();

  platform::EventHandle event() const { return event_.get(); }

 private:
  CaptureBridge() = default;
  friend EngineResult<CaptureBridge> open_capture_bridge(platform::CoreAudio&, platform::Waits&, const std::string&,
                                                         const platform::WaveFormat&, std::int64_t);
  friend EngineResult<void> start_capture_stream(CaptureBridge&);
  friend EngineResult<void> stop_capture_stream(CaptureBridge&);
  friend EngineResult<std::uint32_t> read_capture_buffer_size(CaptureBridge&);
  friend EngineResult<std::uint32_t> read_capture_packet_size(CaptureBridge&);
  friend EngineResult<CapturedPacket> read_capture_buffer(CaptureBridge&, std::span<std::uint8_t>);

  // The client goes after its service.
  std::unique_ptr<platform::AudioClient> client_;
  std::unique_ptr<platform::AudioCaptureClient> capture_;
  OwnedEvent event_;
};

// Opens (not starts) a loopback stream on the active render endpoint `endpoint_id`
// with the caller's format and buffer duration (100-ns units).
EngineResult<CaptureBridge> open_capture_bridge(platform::CoreAudio& audio, platform::Waits& waits,
                                                const std::string& endpoint_id, const platform::WaveFormat& format,
                                                std::int64_t buffer_hns);
EngineResult<void> start_capture_stream(CaptureBridge& bridge);
EngineResult<void> stop_capture_stream(CaptureBridge& bridge);
// The endpoint buffer in frames.
EngineResult<std::uint32_t> read_capture_buffer_size(CaptureBridge& bridge);
// The frames of the next packet; 0 when none waits.
EngineResult<std::uint32_t> read_capture_packet_size(CaptureBridge& bridge);
// Reads one packet into `destination` (silence as zeros) and always releases it, so
// a refused packet ("buffer_limit", "null_audio_buffer") is the only one lost.
EngineResult<CapturedPacket> read_capture_buffer(CaptureBridge& bridge, std::span<std::uint8_t> destination);

// map_wasapi_error with the opening's context "WASAPI 捕获初始化".
EngineError capture_bridge_error(platform::HResult code);

}  // namespace kova::audio

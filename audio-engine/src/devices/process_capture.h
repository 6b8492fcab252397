#pragma once
// Capturing what one process tree plays through the process-loopback device: the
// request checked before anything is activated (only the whole target tree, only
// stereo float32), a polled shared-mode stream whose packets are read into the
// caller's buffer, and failures named after the Windows step that failed. There is
// never a fallback to a device loopback: a refused request captures nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "devices/capture.h"
#include "engine/engine_error.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/waits.h"

namespace kova::audio {

struct ProcessLoopbackRequest {
  std::uint32_t process_id = 0;
  bool include_process_tree = false;
  platform::WaveFormat format;
  // 100-ns units; a negative duration asks for 0.
  std::int64_t buffer_hns = 0;
};

// The activated stream. The client outlives its capture service.
struct ProcessLoopbackCapture {
  std::unique_ptr<platform::AudioClient> audio_client;
  std::unique_ptr<platform::AudioCaptureClient> capture_client;
  std::uint32_t frame_bytes = 8;
  ~ProcessLoopbackCapture() { capture_client.reset(); }
  ProcessLoopbackCapture() = default;
  ProcessLoopbackCapture(ProcessLoopbackCapture&&) noexcept = default;
  ProcessLoopbackCapture& operator=(ProcessLoopbackCapture&&) noexcept = default;
};

// "invalid_process" (pid 0), "process_scope_unsupported" (not the whole tree) or
// "unsupported_capture_format" (anything but 2 × 32-bit float, 8-byte frames).
EngineResult<void> check_process_loopback_request(const ProcessLoopbackRequest& request);

// How long the activation's completion is waited for.
inline constexpr std::uint64_t kActivationTimeoutNs = 5'000'000'000ull;

// Refused with "process_loopback_unsupported_os" on a Windows below the build gate
// (devices/process_loopback_build.h), before anything is activated. Otherwise
// activates a client on the process-loopback device for the request's process tree,
// waits (on a platform monitor, so on the machine's time) up to 5 s for the
// completion, and initialises a polled shared loopback stream that Windows converts
// to the request's format. "process_loopback_timeout" when no completion came; the
// completion state is shared by the waiter and the handler, so one arriving later
// changes nothing.
EngineResult<ProcessLoopbackCapture> activate_process_loopback(platform::CoreAudio& audio, platform::Waits& waits,
                                                               platform::Clock& clock,
                                                               const ProcessLoopbackRequest& request);

// "process_loopback_error": the step, ": ", the failure's text and " (HRESULT 0x…)"
// in lower case.
EngineError process_loopback_step_error(std::string_view step, platform::HResult code);

EngineResult<std::uint32_t> process_capture_packet_size(ProcessLoopbackCapture& capture);
// One packet into `destination`; a packet larger than it is released, then refused
// ("process_loopback_packet_limit").
EngineResult<CapturedPacket> read_process_capture_packet(ProcessLoopbackCapture& capture,
                                                         std::span<std::uint8_t> destination);
EngineResult<void> start_process_capture(ProcessLoopbackCapture& capture);
EngineResult<void> stop_process_capture(ProcessLoopbackCapture& capture);

// Stops a client's stream, whatever it answers: for endings that have nothing left
// to report.
void stop_audio_client(platform::AudioClient& client);

}  // namespace kova::audio

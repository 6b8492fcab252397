#pragma once
// Native render: the output half of the real-time route — a shared-mode, event-driven
// render stream on the active render endpoint named by its exact id, kept filled with
// whole stereo frames (interleaved 32-bit floats, 8 bytes a frame), and its device
// clock read against the performance counter.
//
// A render is opened stopped; its holder pre-fills it (silence first), starts it,
// writes whenever its event (`event()`) is signalled, stops it and lets it go. It is
// made, used and dropped on one thread that has entered the multithreaded COM
// apartment, and holds no lock. Every Windows failure is returned once
// (map_wasapi_error), never retried; after a failed GetBuffer or ReleaseBuffer the
// frames written stay as they were. Writing and observing allocate nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devices/owned_event.h"
#include "devices/wasapi_error.h"
#include "engine/engine_error.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/performance_timing.h"

namespace kova::audio {

// One reading of the output device clock.
struct RenderClockObservation {
  // Monotonic host instants just before and just after the counter was read.
  std::uint64_t host_before = 0;
  std::uint64_t host_after = 0;
  std::uint64_t device_position = 0;
  std::uint64_t device_frequency = 0;
  std::uint64_t position_qpc_hns = 0;
  std::uint64_t qpc_now_hns = 0;
  // GetPosition answered S_OK (not another success).
  bool precise = false;

  bool operator==(const RenderClockObservation&) const = default;
};

enum class RenderClockFailure { clock_unavailable, clock_frequency_invalid, clock_qpc_invalid, clock_frequency_changed };

// "clock_unavailable", ...
std::string_view render_clock_failure_name(RenderClockFailure failure);

// What an observation reads the host's time and counter from.
struct HostTiming {
  platform::Clock& clock;
  platform::PerformanceTiming& counter;
};

class NativeRender {
 public:
  NativeRender(NativeRender&&) noexcept = default;
  NativeRender& operator=(NativeRender&&) noexcept = default;
  ~NativeRender();

  platform::EventHandle event() const { return event_.get(); }
  std::uint64_t frames_written() const { return frames_written_; }
  std::uint32_t buffer_frames() const { return buffer_frames_; }
  // The device clock frequency read at opening; none when it could not be read or was 0.
  std::optional<std::uint64_t> clock_frequency() const { return clock_frequency_; }
  bool has_clock() const { return clock_ != nullptr; }

 private:
  NativeRender() = default;
  friend EngineResult<NativeRender> open_native_render(platform::CoreAudio&, platform::Waits&, const std::string&,
                                                       const platform::WaveFormat&, std::int64_t);
  friend EngineResult<void> start_render_stream(NativeRender&);
  friend EngineResult<void> stop_render_stream(NativeRender&);
  friend EngineResult<std::uint32_t> render_padding(NativeRender&);
  friend EngineResult<std::uint32_t> write_render_frames(NativeRender&, std::uint32_t, const float*);
  friend std::expected<RenderClockObservation, RenderClockFailure> observe_render_clock(NativeRender&, HostTiming);

  std::optional<std::uint64_t> clock_frequency_;
  std::unique_ptr<platform::AudioClient> client_;
  std::unique_ptr<platform::AudioRenderClient> render_;
  std::unique_ptr<platform::AudioClock> clock_;
  OwnedEvent event_;
  std::uint64_t frames_written_ = 0;
  std::uint32_t buffer_frames_ = 0;
};

EngineResult<NativeRender> open_native_render(platform::CoreAudio& audio, platform::Waits& waits,
                                              const std::string& endpoint_id, const platform::WaveFormat& format,
                                              std::int64_t buffer_hns);
EngineResult<void> start_render_stream(NativeRender& render);
EngineResult<void> stop_render_stream(NativeRender& render);
// Frames that can be written now: buffer frames minus the padding.
EngineResult<std::uint32_t> render_padding(NativeRender& render);
// Writes as many of `frames` as fit now — `samples` (2 a frame) or, when null,
// silence as zeros — and answers how many; fewer than asked is not an error.
EngineResult<std::uint32_t> write_render_frames(NativeRender& render, std::uint32_t frames, const float* samples);
// Whole stereo frames only ("render_shape"), at most 2^32 - 1 frames ("buffer_limit").
EngineResult<std::uint32_t> write_render_samples(NativeRender& render, std::span<const float> samples);
std::expected<RenderClockObservation, RenderClockFailure> observe_render_clock(NativeRender& render, HostTiming host);

}  // namespace kova::audio

#pragma once
// The render clock: whether a reading of the output device's clock can be trusted
// (precise, fresh, moving forward with the host and the performance counter, not
// stalled, not drifting away), and the schedule of a block — the moment, 1 ms ahead
// of time, at which the output would run out of audio already written. A block whose
// clock or schedule is refused goes out unprocessed; the route goes on. Products are
// taken in 128 bits; a result that does not fit is a refusal, never a wrap. Pure: no
// device, no time source of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "devices/native_render.h"

namespace kova::audio {

enum class ClockErrorKind : std::uint8_t {
  clock_unavailable = 0,
  clock_imprecise = 1,
  clock_frequency_invalid = 2,
  clock_qpc_invalid = 3,
  clock_observation_stale = 4,
  clock_not_started = 5,
  clock_position_backwards = 6,
  clock_qpc_backwards = 7,
  clock_host_backwards = 8,
  clock_position_stalled = 9,
  clock_diverged = 10,
  clock_frequency_changed = 11,
  clock_frame_overflow = 12,
  clock_frame_already_presented = 13,
  clock_schedule_too_far = 14,
};

// The code a block records: "clock_unavailable", ...
std::string_view clock_error_code(ClockErrorKind kind);
// The observation's own refusals, as the clock's kinds.
ClockErrorKind clock_error_of(RenderClockFailure failure);

struct ClockReading {
  // Monotonic nanoseconds at which the device was at `position`.
  std::uint64_t sample_instant_ns = 0;
  std::uint64_t position = 0;
  std::uint64_t frequency = 0;
  std::uint64_t position_qpc_hns = 0;
  std::uint64_t position_frames = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const ClockReading&) const = default;
};

struct RenderClock {
  std::optional<RenderClockObservation> previous;
  // The host instant since which the position has not advanced.
  std::optional<std::uint64_t> stall_start_ns;
  std::uint32_t sample_rate = 0;

  bool operator==(const RenderClock&) const = default;
};

// Accepts the observation (it becomes the previous one) or refuses it, leaving the
// clock as it was: a reading is judged against the last one that was accepted.
std::expected<ClockReading, ClockErrorKind> advance_render_clock(RenderClock& clock,
                                                                 const RenderClockObservation& observation);
// The submit deadline (monotonic ns) of a block after an accepted reading, with
// `written_frames` written to the output so far and `now_ns` taken before.
std::expected<std::uint64_t, ClockErrorKind> schedule_submit_deadline(const ClockReading& reading,
                                                                      std::uint64_t written_frames,
                                                                      std::uint64_t now_ns);

// One fifth of the block's duration in microseconds: the DSP's budget for it.
std::uint64_t dsp_block_budget_micros(std::uint64_t frames, std::uint32_t sample_rate);
// (output limit + capture limit + queued frames) / rate in ms; 0 at rate 0.
double estimated_route_latency_ms(std::uint64_t output_limit, std::uint64_t capture_limit, std::uint64_t queue_frames,
                                  std::uint32_t sample_rate);
// The DSP's time as a share of the audio's time, in percent; 0 without audio.
double dsp_cpu_percent(std::uint64_t dsp_micros, std::uint64_t frames_processed, std::uint32_t sample_rate);

}  // namespace kova::audio

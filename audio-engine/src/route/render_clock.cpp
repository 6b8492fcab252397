/*
 * Turns raw observations of the output device's clock into readings tied to host time, and
 * readings into submit deadlines. advance_render_clock compares an observation with the last
 * accepted one held in RenderClock, and changes that state only after the final check has passed.
 * schedule_submit_deadline then works from the returned reading and the frames written so far,
 * without touching the clock state. The remaining functions map error kinds to codes and compute
 * budget, latency and load figures from plain numbers.
 */
#include "route/render_clock.h"

#include <array>
#include <limits>

namespace kova::audio {
namespace {

using K = ClockErrorKind;
using u128 = unsigned __int128;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// "More than 10 ms": at least 10,000,001 ns.
constexpr std::uint64_t kToleranceNs = 10'000'000;
constexpr std::uint64_t kMaxLeadNs = 100'000'000;
constexpr std::uint64_t kDeadlineMarginNs = 1'000'000;

std::optional<std::uint64_t> hns_to_ns(std::uint64_t hns) {
  if (hns > kU64Max / 100) return std::nullopt;
  return hns * 100;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::optional<std::uint64_t> fits_u64(u128 v) {
  if (v > kU64Max) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string_view clock_error_code(ClockErrorKind kind) {
  // Indexed by the enum's numeric value, so the order must stay that of ClockErrorKind; a new kind
  // needs its code at the same position.
  static constexpr std::array<std::string_view, 15> kCodes = {
      "clock_unavailable",      "clock_imprecise",       "clock_frequency_invalid",
      "clock_qpc_invalid",      "clock_observation_stale", "clock_not_started",
      "clock_position_backwards", "clock_qpc_backwards", "clock_host_backwards",
      "clock_position_stalled", "clock_diverged",        "clock_frequency_changed",
      "clock_frame_overflow",   "clock_frame_already_presented", "clock_schedule_too_far"};
  return kCodes[static_cast<std::size_t>(kind)];
}

ClockErrorKind clock_error_of(RenderClockFailure failure) {
  switch (failure) {
    case RenderClockFailure::clock_unavailable: return K::clock_unavailable;
    case RenderClockFailure::clock_frequency_invalid: return K::clock_frequency_invalid;
    case RenderClockFailure::clock_qpc_invalid: return K::clock_qpc_invalid;
    case RenderClockFailure::clock_frequency_changed: return K::clock_frequency_changed;
  }
  return K::clock_unavailable;
}

std::expected<ClockReading, ClockErrorKind> advance_render_clock(RenderClock& clock,
                                                                 const RenderClockObservation& o) {
  const auto refuse = [](K kind) { return std::unexpected(kind); };
  if (!o.precise) return refuse(K::clock_imprecise);
  if (o.device_frequency == 0) return refuse(K::clock_frequency_invalid);
  // Also guards the unsigned subtraction for the age below, as the host check after it does for
  // the reading span.
  if (o.position_qpc_hns == 0 || o.qpc_now_hns < o.position_qpc_hns) return refuse(K::clock_qpc_invalid);
  if (o.host_after < o.host_before) return refuse(K::clock_host_backwards);
  const auto age = hns_to_ns(o.qpc_now_hns - o.position_qpc_hns);
  if (!age) return refuse(K::clock_qpc_invalid);
  const std::uint64_t reading_span = o.host_after - o.host_before;
  // The age and the time the reading took share one 10 ms allowance: a reading that took 4 ms
  // leaves 6 ms for the age. Subtracting from the allowance avoids a sum that could overflow.
  if (reading_span > kToleranceNs || *age > kToleranceNs - reading_span) return refuse(K::clock_observation_stale);
  if (clock.previous) {
    const RenderClockObservation& p = *clock.previous;
    if (o.device_frequency != p.device_frequency) return refuse(K::clock_frequency_changed);
    if (o.device_position < p.device_position) return refuse(K::clock_position_backwards);
    if (o.position_qpc_hns < p.position_qpc_hns || o.qpc_now_hns < p.qpc_now_hns) return refuse(K::clock_qpc_backwards);
    if (o.host_before < p.host_after) return refuse(K::clock_host_backwards);
    const auto counter_span = hns_to_ns(o.qpc_now_hns - p.qpc_now_hns);
    if (!counter_span) return refuse(K::clock_qpc_invalid);
    if (distance(o.host_before - p.host_before, *counter_span) > kToleranceNs) return refuse(K::clock_diverged);
    // Time is counted from the reading that last saw the position move. If that began at 100 ms,
    // this test lets an unchanged position pass in a reading ending at 108 ms and refuses it in
    // one ending at 111 ms. The min keeps the subtraction from wrapping.
    if (o.device_position == p.device_position && clock.stall_start_ns &&
        o.host_after - std::min(o.host_after, *clock.stall_start_ns) > kToleranceNs)
      return refuse(K::clock_position_stalled);
    // Position units become nanoseconds: 480 units at a frequency of 48000 are 10 ms. If the two
    // position stamps lie 21 ms apart, the 11 ms difference is refused as divergence.
    const auto advance =
        fits_u64(u128{o.device_position - p.device_position} * 1'000'000'000u / o.device_frequency);
    if (!advance) return refuse(K::clock_frame_overflow);
    const auto device_span = hns_to_ns(o.position_qpc_hns - p.position_qpc_hns);
    if (!device_span) return refuse(K::clock_qpc_invalid);
    if (distance(*advance, *device_span) > kToleranceNs) return refuse(K::clock_diverged);
  } else if (o.device_position == 0) {
    return refuse(K::clock_not_started);
  }
  // The device frequency need not equal the sample rate: position 38400 at 384000 units per second
  // is 0.1 s, or 4800 frames at 48000 Hz.
  const auto frames = fits_u64(u128{o.device_position} * clock.sample_rate / o.device_frequency);
  if (!frames) return refuse(K::clock_frame_overflow);
  if (*age > o.host_before) return refuse(K::clock_qpc_invalid);
  // Has to be worked out before previous is overwritten. An unmoved position keeps the old stall
  // start, so successive unmoved readings add up.
  const bool moved = !clock.previous || o.device_position > clock.previous->device_position;
  if (moved) clock.stall_start_ns = o.host_before;
  clock.previous = o;
  return ClockReading{o.host_before - *age, o.device_position, o.device_frequency, o.position_qpc_hns, *frames,
                      clock.sample_rate};
}

std::expected<std::uint64_t, ClockErrorKind> schedule_submit_deadline(const ClockReading& reading,
                                                                      std::uint64_t written_frames,
                                                                      std::uint64_t now_ns) {
  // Frames and position are cross-multiplied so that they compare exactly, without rounding. With
  // sample rate and frequency both 48000, 5760 frames written and position 4800, the lead is 20
  // ms; a sample instant of 48 ms then gives a deadline of 67 ms.
  const u128 written = u128{written_frames} * reading.frequency;
  const u128 presented = u128{reading.sample_rate} * reading.position;
  if (written < presented) return std::unexpected(K::clock_frame_already_presented);
  const u128 per_second = u128{reading.sample_rate} * reading.frequency;
  u128 scaled = 0;
  if (per_second == 0 || __builtin_mul_overflow(written - presented, u128{1'000'000'000u}, &scaled))
    return std::unexpected(K::clock_frame_overflow);
  const u128 lead_ns = scaled / per_second;
  // Exactly 100 ms still passes. The bound also makes the narrowing to 64 bits below lossless.
  if (lead_ns > kMaxLeadNs) return std::unexpected(K::clock_schedule_too_far);
  const std::uint64_t lead = static_cast<std::uint64_t>(lead_ns);
  if (reading.sample_instant_ns > kU64Max - lead) return std::unexpected(K::clock_frame_overflow);
  const std::uint64_t runs_out = reading.sample_instant_ns + lead;
  if (runs_out < kDeadlineMarginNs) return std::unexpected(K::clock_frame_already_presented);
  const std::uint64_t deadline = runs_out - kDeadlineMarginNs;
  if (deadline <= now_ns) return std::unexpected(K::clock_frame_already_presented);
  return deadline;
}

std::uint64_t dsp_block_budget_micros(std::uint64_t frames, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  // 480 frames at 48000 Hz last 10000 microseconds and get a budget of 2000. A result beyond 64
  // bits is capped at the maximum.
  const u128 micros = u128{frames} * 1'000'000u / sample_rate / 5;
  return fits_u64(micros).value_or(kU64Max);
}

double estimated_route_latency_ms(std::uint64_t output_limit, std::uint64_t capture_limit, std::uint64_t queue_frames,
                                  std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  // Converted before adding, so large 64-bit limits cannot wrap. Limits of 480 and 480 with 960
  // queued frames give 40 ms at 48000 Hz.
  const double frames = static_cast<double>(output_limit) + static_cast<double>(capture_limit) +
                        static_cast<double>(queue_frames);
  return frames / sample_rate * 1000.0;
}

double dsp_cpu_percent(std::uint64_t dsp_micros, std::uint64_t frames_processed, std::uint32_t sample_rate) {
  if (sample_rate == 0 || frames_processed == 0) return 0;
  // 2000 microseconds spent on 480 frames at 48000 Hz come to 20 percent; the result passes 100
  // when processing is slower than real time.
  const double dsp_seconds = static_cast<double>(dsp_micros) / 1'000'000.0;
  const double audio_seconds = static_cast<double>(frames_processed) / sample_rate;
  return dsp_seconds / audio_seconds * 100.0;
}

}  // namespace kova::audio

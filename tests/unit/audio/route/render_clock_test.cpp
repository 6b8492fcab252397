// The render clock and the block schedule from hand-built observations: every refusal
// kind, the edges where a 128-bit product no longer fits 64 bits, and the block's
// time rules.
#include <gtest/gtest.h>

#include <limits>

#include "route/render_clock.h"

namespace kova::audio {
namespace {

using K = ClockErrorKind;
constexpr std::uint64_t kU64Top = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kOneMs = 1'000'000;

// A device at 48 kHz counting frames, read 2 ms after its last update at host time `t`.
RenderClockObservation at(std::uint64_t t_ns, std::uint64_t position) {
  RenderClockObservation o;
  o.host_before = t_ns;
  o.host_after = t_ns + 1000;
  o.device_position = position;
  o.device_frequency = 48000;
  o.qpc_now_hns = t_ns / 100;
  o.position_qpc_hns = (t_ns - 2 * kOneMs) / 100;
  o.precise = true;
  return o;
}

RenderClock started_clock() {
  RenderClock c;
  c.sample_rate = 48000;
  EXPECT_TRUE(advance_render_clock(c, at(1000 * kOneMs, 48000)));
  return c;
}

std::optional<K> refusal(RenderClock c, const RenderClockObservation& o) {
  auto r = advance_render_clock(c, o);
  if (r) return std::nullopt;
  return r.error();
}

TEST(RenderClockTest, EachRefusalComesFromItsObservation) {
  const auto next = [](auto change) {
    RenderClockObservation o = at(1010 * kOneMs, 48480);
    change(o);
    return o;
  };
  struct Case {
    K kind;
    bool first;
    RenderClockObservation observation;
  };
  const std::vector<Case> cases = {
      {K::clock_imprecise, false, next([](auto& o) { o.precise = false; })},
      {K::clock_frequency_invalid, false, next([](auto& o) { o.device_frequency = 0; })},
      {K::clock_qpc_invalid, false, next([](auto& o) { o.position_qpc_hns = 0; })},
      {K::clock_qpc_invalid, false, next([](auto& o) { o.qpc_now_hns = o.position_qpc_hns - 1; })},
      {K::clock_qpc_invalid, false, next([](auto& o) {  // the age in ns does not fit
         o.position_qpc_hns = 1;
         o.qpc_now_hns = kU64Top / 100 + 2;
       })},
      {K::clock_host_backwards, false, next([](auto& o) { o.host_after = o.host_before - 1; })},
      {K::clock_observation_stale, false, next([](auto& o) { o.position_qpc_hns = (o.host_before - 10 * kOneMs) / 100; })},
      {K::clock_not_started, true, at(1000 * kOneMs, 0)},
      {K::clock_frequency_changed, false, next([](auto& o) { o.device_frequency = 44100; })},
      {K::clock_position_backwards, false, next([](auto& o) { o.device_position = 47999; })},
      {K::clock_qpc_backwards, false, next([](auto& o) { o.qpc_now_hns = (1000 * kOneMs) / 100 - 1; o.position_qpc_hns = (998 * kOneMs) / 100; })},
      {K::clock_host_backwards, false, next([](auto& o) {
         o.host_before = 1000 * kOneMs + 999;
         o.host_after = o.host_before + 1000;
       })},
      {K::clock_diverged, false, next([](auto& o) {  // the counter ran 11 ms more than the host
         o.qpc_now_hns += 11 * kOneMs / 100;
         o.position_qpc_hns += 11 * kOneMs / 100;
       })},
      {K::clock_diverged, false, next([](auto& o) { o.device_position = 48000 + 48 * 21; })},
      {K::clock_position_stalled, false, next([](auto& o) {
         o.device_position = 48000;
         o.host_after = o.host_before + 1;
         o.host_before = 1010 * kOneMs;
       })},
  };
  for (const Case& c : cases) {
    RenderClock clock;
    clock.sample_rate = 48000;
    if (!c.first) clock = started_clock();
    EXPECT_EQ(refusal(clock, c.observation), c.kind) << clock_error_code(c.kind);
  }
  // A refusal leaves the clock as it was, whether the observation fails on its own or
  // against the previous reading: the next one is judged against the last accepted.
  for (const Case& c : cases) {
    if (c.first) continue;
    RenderClock clock = started_clock();
    const RenderClock before = clock;
    ASSERT_FALSE(advance_render_clock(clock, c.observation)) << clock_error_code(c.kind);
    EXPECT_EQ(clock, before) << clock_error_code(c.kind);
  }
  RenderClock jumped = started_clock();
  EXPECT_EQ(refusal(jumped, at(1060 * kOneMs, 48480)), K::clock_diverged);  // one period in 60 ms
  ASSERT_FALSE(advance_render_clock(jumped, at(1060 * kOneMs, 48480)));
  // Against the reading of 1,000 ms, 960 frames in 70 ms diverge as well.
  EXPECT_EQ(refusal(jumped, at(1070 * kOneMs, 48960)), K::clock_diverged);
  EXPECT_EQ(jumped.previous->device_position, 48000u);
  EXPECT_TRUE(advance_render_clock(jumped, at(1010 * kOneMs, 48480)));
  // The frame overflow: a position whose frames at the rate do not fit 64 bits.
  RenderClock fresh;
  fresh.sample_rate = 48001;
  RenderClockObservation huge = at(1000 * kOneMs, kU64Top);
  EXPECT_EQ(refusal(fresh, huge), K::clock_frame_overflow);
  fresh.sample_rate = 48000;
  EXPECT_TRUE(advance_render_clock(fresh, huge));
}

TEST(RenderClockTest, AnAcceptedReadingCarriesTheSampleInstantAndTheStall) {
  RenderClock clock = started_clock();
  auto moved = advance_render_clock(clock, at(1010 * kOneMs, 48480));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sample_instant_ns, 1008 * kOneMs);
  EXPECT_EQ(moved->position_frames, 48480u);
  EXPECT_EQ(*clock.stall_start_ns, 1010 * kOneMs);
  // Standing still for up to 10 ms is accepted, and the stall keeps its start.
  const auto standing = [](std::uint64_t t_ms) {
    RenderClockObservation o = at(t_ms * kOneMs, 48480);
    o.position_qpc_hns = ((t_ms - 2) * kOneMs) / 100;
    return o;
  };
  ASSERT_TRUE(advance_render_clock(clock, standing(1015)));
  EXPECT_EQ(*clock.stall_start_ns, 1010 * kOneMs);
  EXPECT_EQ(refusal(clock, standing(1021)), K::clock_position_stalled);
}

TEST(RenderClockTest, TheScheduleRefusesWhatIsPresentedTooFarOrPast) {
  const ClockReading reading{1000 * kOneMs, 48000, 48000, 0, 48000, 48000};
  // 480 frames written ahead: runs out at +10 ms, deadline 1 ms before.
  EXPECT_EQ(schedule_submit_deadline(reading, 48480, 1000 * kOneMs).value_or(0), 1009 * kOneMs);
  EXPECT_EQ(schedule_submit_deadline(reading, 47999, 1000 * kOneMs).error(), K::clock_frame_already_presented);
  EXPECT_EQ(schedule_submit_deadline(reading, 48480, 1009 * kOneMs).error(), K::clock_frame_already_presented);
  EXPECT_EQ(schedule_submit_deadline(reading, 48000 + 4801, 1000 * kOneMs).error(), K::clock_schedule_too_far);
  EXPECT_TRUE(schedule_submit_deadline(reading, 48000 + 4800, 1000 * kOneMs));
  // Lead under 1 ms at an instant under 1 ms: the margin does not fit.
  const ClockReading early{500'000, 0, 48000, 0, 0, 48000};
  EXPECT_EQ(schedule_submit_deadline(early, 1, 0).error(), K::clock_frame_already_presented);
  // The lead's product past 128 bits; a deadline past 64 bits.
  const ClockReading wide{0, 0, kU64Top, 0, 0, 1};
  EXPECT_EQ(schedule_submit_deadline(wide, kU64Top, 0).error(), K::clock_frame_overflow);
  const ClockReading late{kU64Top - 5 * kOneMs, 48000, 48000, 0, 48000, 48000};
  EXPECT_EQ(schedule_submit_deadline(late, 48480, 0).error(), K::clock_frame_overflow);
}

TEST(RenderClockTest, BlockTimeRules) {
  EXPECT_EQ(dsp_block_budget_micros(480, 48000), 2000u);
  EXPECT_EQ(dsp_block_budget_micros(441, 44100), 2000u);
  EXPECT_EQ(dsp_block_budget_micros(1, 48000), 4u);
  EXPECT_EQ(dsp_block_budget_micros(1, 0), 0u);
  EXPECT_DOUBLE_EQ(estimated_route_latency_ms(480, 480, 0, 48000), 20.0);
  EXPECT_DOUBLE_EQ(estimated_route_latency_ms(480, 480, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(dsp_cpu_percent(10'000, 48000, 48000), 1.0);
  EXPECT_DOUBLE_EQ(dsp_cpu_percent(10'000, 0, 48000), 0.0);
  EXPECT_EQ(clock_error_code(K::clock_schedule_too_far), "clock_schedule_too_far");
  EXPECT_EQ(clock_error_of(RenderClockFailure::clock_frequency_changed), K::clock_frequency_changed);
}

}  // namespace
}  // namespace kova::audio

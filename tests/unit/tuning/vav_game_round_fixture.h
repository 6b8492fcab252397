#pragma once
// Game rounds for the Vav game validation tests: a capture with steady, valid values
// that each test changes only where it matters.
#include <cstdint>
#include <string>
#include <vector>

#include "tuning/intel_vav_game_session/game_rounds.h"

namespace kova::testing {

struct RoundValues {
  double median_ms = 8.0;
  double p99_ms = 12.0;
  double p999_ms = 16.0;
  double temperature_c = 70.0;
  double power_residual_w = 1.5;
  double clock_mhz = 5200.0;
  std::uint64_t frames = 3600;
};

inline tuning::vav::GameRoundCapture game_capture(const RoundValues& v = {}) {
  tuning::vav::GameRoundCapture capture;
  capture.frame.game_id = "valorant";
  capture.frame.game_name = "VALORANT";
  capture.frame.pid = 4242;
  capture.frame.requested_seconds = 30;
  capture.frame.sample_count = v.frames;
  capture.frame.median_frame_ms = v.median_ms;
  capture.frame.p99_frame_ms = v.p99_ms;
  capture.frame.p999_frame_ms = v.p999_ms;
  capture.effective_clock_mhz = v.clock_mhz;
  capture.temperature_p95_c = v.temperature_c;
  capture.power_residual_w = v.power_residual_w;
  capture.frame_samples = v.frames;
  capture.telemetry_complete = true;
  return capture;
}

inline tuning::vav::GameRoundRecord game_round(const std::string& variant, const RoundValues& v = {},
                                               std::uint64_t captured_at = 1767225600000) {
  return {variant, 0x2A, captured_at, game_capture(v), true};
}

// The six rounds of A-A-B-A-B-A with the A values `a` and the B values `b`.
inline std::vector<tuning::vav::GameRoundRecord> six_rounds(const RoundValues& a, const RoundValues& b) {
  return {game_round("A", a), game_round("A", a), game_round("B", b),
          game_round("A", a), game_round("B", b), game_round("A", a)};
}

}  // namespace kova::testing

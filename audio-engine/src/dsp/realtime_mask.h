#pragma once
// The real-time reference mask, the chain's last stage before the ceiling: seven
// band detectors and a 256-point analysis every 128 frames decide how much of a
// 120..4500 Hz copy of the signal to add, shaped by how closely the live band balance
// matches the reference; the added part is scaled back to stay within the limit.
// The signal comes out 255 frames late (silence for the first 255 frames). All
// memory is taken at build.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/biquad.h"
#include "dsp/fft.h"
#include "dsp/realtime_reference.h"

namespace kova::audio {

inline constexpr std::uint32_t kMaskLatencyFrames = 255;
inline constexpr std::array<double, 7> kMaskBandCentresHz = {125, 250, 500, 1000, 2000, 4000, 8000};

struct RealtimeMask {
  static constexpr std::size_t kPoints = Fft256::kPoints;
  static constexpr std::size_t kHop = 128;
  static constexpr std::size_t kBins = kPoints / 2 + 1;
  static constexpr std::size_t kOutputFrames = 1024;

  RealtimeMask() : forward(Fft256::Direction::forward), inverse(Fft256::Direction::inverse) {}

  std::array<std::optional<BiquadSection>, 7> detectors;
  std::array<StereoState, 7> band_states{};
  std::array<float, 7> band_powers{};
  float a_band = 0;
  Fft256 forward;
  Fft256 inverse;
  std::array<float, kPoints> window{};
  std::array<float, kHop> norm{};
  std::array<float, 2 * kPoints> input_ring{};
  std::array<float, 2 * kOutputFrames> output_ring{};
  std::array<std::complex<float>, kPoints> time_left{}, time_right{}, spectrum_left{}, spectrum_right{};
  std::uint64_t input_counter = 0;
  std::uint32_t sample_rate = 0;
  float limit = 1;
  float target_gain_db = 0, threshold_dbfs = 0, sensitivity = 1;
  float a_att = 0, a_rel = 0;
  std::array<float, 7> reference_deviations{};
  std::array<float, 7> weights{};
  float weight_sum = 0;
  float reference_high_share = 0;
  std::array<float, kBins> previous_magnitudes{}, bin_envelopes{}, bin_floors{};
  float enhancement_level = 0;
};

// The reference is validated first; "realtime_mask_rate" outside 8..192 kHz.
EngineResult<std::unique_ptr<RealtimeMask>> build_realtime_mask(const RealtimeReference& reference,
                                                                std::uint32_t sample_rate, float ceiling);
void realtime_mask_process(RealtimeMask& mask, float& left, float& right);

// The bin gain the analysis gives bin `k` at the mask's rate from its inputs; 0
// outside 120..4500 Hz (mirrored), for tests and the analysis alike.
float mask_bin_gain(const RealtimeMask& mask, std::size_t k, const std::array<float, 7>& live_deviation,
                    float boost, float event_score, float event_gate);

}  // namespace kova::audio

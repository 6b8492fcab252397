#pragma once
// One second-order section in single precision, evaluated in transposed direct
// form II, and the two designs the whole engine uses: the peaking equaliser and the
// band-pass with a constant 0 dB peak, computed in double precision and stored in
// single precision.
#include <cmath>
#include <cstdint>

#include "dsp/dsp_params.h"
#include "engine/engine_error.h"

namespace kova::audio {

struct BiquadSection {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  bool operator==(const BiquadSection&) const = default;
};

// The engine's flush of a non-finite sample.
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// One channel's state of a section.
struct SectionState {
  float s1 = 0, s2 = 0;
};

// Left and right states of a stereo section.
struct StereoState {
  SectionState left, right;
};

// y = b0·x + s1; s1 = b1·x − a1·y + s2; s2 = b2·x − a2·y, in exactly this order.
inline float evaluate(const BiquadSection& s, SectionState& state, float x) {
  const float y = s.b0 * x + state.s1;
  state.s1 = s.b1 * x - s.a1 * y + state.s2;
  state.s2 = s.b2 * x - s.a2 * y;
  return y;
}

// The gain, then the frequency, then Q are checked; then the peaking design.
EngineResult<BiquadSection> biquad_coefficients(const PeakingFilter& filter, std::uint32_t sample_rate);
// The frequency and Q checks, the band-pass design, its coefficients checked finite.
EngineResult<BiquadSection> band_pass_section(double frequency_hz, double q, std::uint32_t sample_rate);

// The frequency and Q checks both designs share.
EngineResult<void> check_frequency_and_q(double frequency_hz, double q, std::uint32_t sample_rate);

}  // namespace kova::audio

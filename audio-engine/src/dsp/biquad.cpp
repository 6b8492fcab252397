#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>

#include "dsp/range_check.h"

namespace kova::audio {
namespace {

constexpr double kTwoPi = 6.283185307179586;

BiquadSection rounded(double b0, double b1, double b2, double a1, double a2) {
  return BiquadSection{static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2),
                       static_cast<float>(a1), static_cast<float>(a2)};
}

}  // namespace

EngineResult<void> check_frequency_and_q(double frequency_hz, double q, std::uint32_t sample_rate) {
  const double top = std::min(0.45 * static_cast<double>(sample_rate), 20000.0);
  if (!in_finite_range(frequency_hz, 20.0, top))
    return engine_fail("dsp_frequency", "实时 DSP 频率必须落在 20 Hz 到 Nyquist 前安全范围");
  if (!in_finite_range(q, 0.25, 8.0)) return engine_fail("dsp_q", "实时 DSP Q 值必须在 0.25–8.0");
  return {};
}

EngineResult<BiquadSection> biquad_coefficients(const PeakingFilter& filter, std::uint32_t sample_rate) {
  if (auto gain = check_range_as("dsp_gain", "gain_db", filter.gain_db, -6.0, 6.0); !gain)
    return std::unexpected(gain.error());
  if (auto checked = check_frequency_and_q(filter.frequency_hz, filter.q, sample_rate); !checked)
    return std::unexpected(checked.error());
  const double a = std::pow(10.0, filter.gain_db / 40.0);
  const double w0 = kTwoPi * filter.frequency_hz / static_cast<double>(sample_rate);
  const double alpha = std::sin(w0) / (2.0 * filter.q);
  const double c = std::cos(w0);
  const double a0 = 1.0 + alpha / a;
  return rounded((1.0 + alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha * a) / a0, -2.0 * c / a0,
                 (1.0 - alpha / a) / a0);
}

EngineResult<BiquadSection> band_pass_section(double frequency_hz, double q, std::uint32_t sample_rate) {
  if (auto checked = check_frequency_and_q(frequency_hz, q, sample_rate); !checked)
    return std::unexpected(checked.error());
  const double w0 = kTwoPi * frequency_hz / static_cast<double>(sample_rate);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
  if (!std::isfinite(b0) || !std::isfinite(b2) || !std::isfinite(a1) || !std::isfinite(a2))
    return engine_fail("dsp_coefficients", "实时 DSP 滤波器系数不是有限数值");
  return rounded(b0, 0.0, b2, a1, a2);
}

}  // namespace kova::audio

#include "dsp/realtime_mask.h"

#include <algorithm>
#include <cmath>

namespace kova::audio {
namespace {

constexpr float kPi = 3.1415927f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A value over the band centres on a logarithmic frequency axis.
float interpolated(const std::array<float, 7>& values, float fm) {
  if (fm <= kMaskBandCentresHz[0]) return values[0];
  if (fm >= kMaskBandCentresHz[6]) return values[6];
  for (std::size_t b = 0; b + 1 < 7; ++b) {
    const float lo = static_cast<float>(kMaskBandCentresHz[b]);
    const float hi = static_cast<float>(kMaskBandCentresHz[b + 1]);
    if (lo <= fm && fm <= hi) {
      const float t = std::log(fm / lo) / std::log(hi / lo);
      return values[b] + (values[b + 1] - values[b]) * t;
    }
  }
  return values[6];
}

// Σ w_b·v_b in band order, over max(W, 0.001).
float weighted_mean(const std::array<float, 7>& weights, const std::array<float, 7>& values, float weight_sum) {
  float sum = 0;
  for (std::size_t b = 0; b < 7; ++b) sum += weights[b] * values[b];
  return sum / std::max(weight_sum, 0.001f);
}

void analyse(RealtimeMask& m) {
  const std::uint64_t n = m.input_counter;
  for (std::size_t k = 0; k < RealtimeMask::kPoints; ++k) {
    const std::size_t frame = (n + k) % RealtimeMask::kPoints;
    m.time_left[k] = {m.input_ring[2 * frame] * m.window[k], 0.0f};
    m.time_right[k] = {m.input_ring[2 * frame + 1] * m.window[k], 0.0f};
  }
  m.forward.transform(m.time_left.data(), m.spectrum_left.data());
  m.forward.transform(m.time_right.data(), m.spectrum_right.data());

  const float rate = static_cast<float>(m.sample_rate);
  float flux = 0, energy = 0, energy_hi = 0, energy_mid = 0, floor_energy = 0;
  for (std::size_t k = 0; k < RealtimeMask::kBins; ++k) {
    const float magnitude = std::sqrt(0.5f * (std::norm(m.spectrum_left[k]) + std::norm(m.spectrum_right[k])));
    float& envelope = m.bin_envelopes[k];
    envelope += (magnitude - envelope) * (magnitude > envelope ? 0.32f : 0.08f);
    const float f0 = m.bin_floors[k] > 0.0000001f ? m.bin_floors[k] : envelope;
    m.bin_floors[k] = f0 + (envelope - f0) * (f0 > envelope ? 0.04f : 0.002f);
    flux += std::max(magnitude - m.previous_magnitudes[k], 0.0f);
    m.previous_magnitudes[k] = magnitude;
    const float power = magnitude * magnitude;
    energy += power;
    const float f = static_cast<float>(k) * rate / 256.0f;
    if (f >= 5000.0f) energy_hi += power;
    if (f >= 2400.0f) energy_mid += power;
  }
  for (float floor : m.bin_floors) floor_energy += floor * floor;

  std::array<float, 7> live{};
  for (std::size_t b = 0; b < 7; ++b) live[b] = 10.0f * std::log10(std::max(m.band_powers[b], 1e-12f));
  const float live_mean = weighted_mean(m.weights, live, m.weight_sum);
  std::array<float, 7> deviation{};
  float mismatch = 0;
  for (std::size_t b = 0; b < 7; ++b) {
    deviation[b] = live[b] - live_mean;
    mismatch += m.weights[b] * std::fabs(deviation[b] - m.reference_deviations[b]);
  }
  const float level = 20.0f * std::log10(std::max(std::sqrt(energy / 16384.0f), 0.0000001f));
  const float floor_level = 20.0f * std::log10(std::max(std::sqrt(floor_energy) / 11.357817f, 0.0000001f));
  const float hi = std::max(energy_hi / std::max(energy, 0.00000001f), 0.0f);
  const float mid = std::max(energy_mid / std::max(energy, 0.00000001f), 0.0f);
  const float onset = std::max(flux / (std::sqrt(energy) + 0.000001f) * 0.42f, 0.0f);
  const float clearance = std::max((level - floor_level - 4.0f) / 20.0f, 0.0f);
  const float match = std::min(1.0f, std::exp(-(mismatch / std::max(m.weight_sum, 0.001f)) * m.sensitivity / 11.0f));
  float band_total = 0;
  for (float p : m.band_powers) band_total += p;
  const float high_excess =
      std::max((m.band_powers[5] + m.band_powers[6]) / std::max(band_total, 1e-12f) - m.reference_high_share, 0.0f);
  const float event = clamp01((0.75f * std::sqrt(std::min(hi, 1.0f)) + 0.25f * std::min(onset, 1.0f)) *
                              std::clamp((std::min(mid, 1.0f) - 0.08f) / 0.35f, 0.0f, 1.0f) *
                              std::clamp(high_excess / 0.08f, 0.0f, 1.0f));
  float target = (0.58f + 0.42f * std::min(onset, 1.0f)) * match * (0.72f + 0.28f * std::min(clearance, 1.0f)) *
                 (event >= 0.04f ? 0.0f : 1.0f - 0.85f * event);
  target = clamp01(target);
  if (level < m.threshold_dbfs) target = 0;
  if (event >= 0.04f) m.enhancement_level = 0;
  m.enhancement_level += (target - m.enhancement_level) * (target > m.enhancement_level ? m.a_att : m.a_rel);
  const float enhancement_db = std::pow(m.enhancement_level, 0.45f) * m.target_gain_db;
  const float boost = std::pow(10.0f, std::min(enhancement_db, 12.0f) / 20.0f) - 1.0f;
  const float event_gate = event < 0.04f ? 1.0f - event / 0.04f : 0.0f;

  for (std::size_t k = 0; k < RealtimeMask::kPoints; ++k) {
    const float gain = mask_bin_gain(m, k, deviation, boost, event, event_gate);
    m.spectrum_left[k] *= gain;
    m.spectrum_right[k] *= gain;
  }
  m.inverse.transform(m.spectrum_left.data(), m.time_left.data());
  m.inverse.transform(m.spectrum_right.data(), m.time_right.data());
  for (std::size_t k = 0; k < RealtimeMask::kPoints; ++k) {
    const std::size_t frame = (n - RealtimeMask::kPoints + k) % RealtimeMask::kOutputFrames;
    m.output_ring[2 * frame] += m.window[k] / 256.0f * m.time_left[k].real();
    m.output_ring[2 * frame + 1] += m.window[k] / 256.0f * m.time_right[k].real();
  }
}

}  // namespace

float mask_bin_gain(const RealtimeMask& m, std::size_t k, const std::array<float, 7>& live_deviation, float boost,
                    float event_score, float event_gate) {
  const float rate = static_cast<float>(m.sample_rate);
  const float f = static_cast<float>(k) * rate / 256.0f;
  const float fm = std::min(rate - f, f);
  if (fm < 120.0f || fm > 4500.0f) return 0.0f;
  const float closeness =
      clamp01(1.0f - std::fabs(interpolated(live_deviation, fm) - interpolated(m.reference_deviations, fm)) / 24.0f);
  const float shape = 0.35f + 0.65f * std::sqrt(std::max(interpolated(m.weights, fm), 0.0f));
  float gate = (1.0f - (fm > 950.0f ? 0.15f : 0.3f) * event_score) * event_gate;
  if (fm >= 1500.0f) gate = std::min(gate + 0.12f, 1.0f);
  return std::clamp(closeness * boost * shape * gate, -0.8f, 3.4f);
}

EngineResult<std::unique_ptr<RealtimeMask>> build_realtime_mask(const RealtimeReference& reference,
                                                                std::uint32_t sample_rate, float ceiling) {
  if (auto valid = validate_realtime_reference(reference); !valid) return std::unexpected(valid.error());
  if (sample_rate < 8000 || sample_rate > 192000)
    return engine_fail("realtime_mask_rate", "实时掩码采样率超出支持范围");
  auto mask = std::make_unique<RealtimeMask>();
  RealtimeMask& m = *mask;
  std::array<float, 7> levels{};
  float reference_sum = 0;
  std::array<float, 7> powers{};
  m.weight_sum = 0;
  for (std::size_t b = 0; b < 7; ++b) {
    levels[b] = static_cast<float>(reference.reference_levels_dbfs[b]);
    m.weights[b] = static_cast<float>(reference.band_weights[b]);
    powers[b] = std::pow(10.0f, levels[b] / 10.0f);
    reference_sum += powers[b];
    m.weight_sum += m.weights[b];
  }
  const float mean = weighted_mean(m.weights, levels, m.weight_sum);
  for (std::size_t b = 0; b < 7; ++b) m.reference_deviations[b] = std::clamp(levels[b] - mean, -48.0f, 24.0f);
  m.reference_high_share = (powers[5] + powers[6]) / std::max(reference_sum, 1e-12f);
  for (std::size_t k = 0; k < RealtimeMask::kPoints; ++k)
    m.window[k] = std::sin(kPi * static_cast<float>(k) / 256.0f);
  for (std::size_t k = 0; k < RealtimeMask::kHop; ++k)
    m.norm[k] = std::max(m.window[k] * m.window[k] + m.window[k + 128] * m.window[k + 128], 0.00001f);
  const double rate = static_cast<double>(sample_rate);
  m.a_att = static_cast<float>(1.0 - std::exp(-128.0 / (std::max(reference.attack_ms, 0.5) * 0.001 * rate)));
  m.a_rel = static_cast<float>(1.0 - std::exp(-128.0 / (std::max(reference.release_ms, 0.5) * 0.001 * rate)));
  m.a_band = 1.0f - std::exp(-1.0f / (0.012f * static_cast<float>(sample_rate)));
  for (std::size_t b = 0; b < 7; ++b) {
    if (0.45 * rate < kMaskBandCentresHz[b]) continue;
    auto section = band_pass_section(kMaskBandCentresHz[b], 1.4, sample_rate);
    if (!section) return std::unexpected(section.error());
    m.detectors[b] = *section;
  }
  m.sample_rate = sample_rate;
  m.limit = std::clamp(ceiling, 0.01f, 1.0f);
  m.target_gain_db = static_cast<float>(reference.target_gain_db);
  m.threshold_dbfs = static_cast<float>(reference.threshold_dbfs);
  m.sensitivity = static_cast<float>(reference.sensitivity);
  return mask;
}

void realtime_mask_process(RealtimeMask& m, float& left, float& right) {
  const float l = finite_or_zero(left), r = finite_or_zero(right);
  const std::size_t slot = m.input_counter % RealtimeMask::kPoints;
  m.input_ring[2 * slot] = l;
  m.input_ring[2 * slot + 1] = r;
  for (std::size_t b = 0; b < 7; ++b) {
    if (!m.detectors[b]) continue;
    const float yl = finite_or_zero(evaluate(*m.detectors[b], m.band_states[b].left, l));
    const float yr = finite_or_zero(evaluate(*m.detectors[b], m.band_states[b].right, r));
    m.band_powers[b] += (0.5f * (yl * yl + yr * yr) - m.band_powers[b]) * m.a_band;
  }
  if (m.input_counter != UINT64_MAX) ++m.input_counter;
  const std::uint64_t n = m.input_counter;
  if (n <= kMaskLatencyFrames) {
    left = right = 0.0f;
    return;
  }
  if (n % RealtimeMask::kHop == 0) analyse(m);
  const std::size_t dry_frame = n % RealtimeMask::kPoints;
  const float dry_l = m.input_ring[2 * dry_frame], dry_r = m.input_ring[2 * dry_frame + 1];
  const std::size_t out_frame = (n - RealtimeMask::kPoints) % RealtimeMask::kOutputFrames;
  const float norm = m.norm[n % RealtimeMask::kHop];
  const float wet_l = m.output_ring[2 * out_frame] / norm, wet_r = m.output_ring[2 * out_frame + 1] / norm;
  m.output_ring[2 * out_frame] = m.output_ring[2 * out_frame + 1] = 0.0f;
  const float yl = dry_l + wet_l, yr = dry_r + wet_r;
  if (!std::isfinite(yl) || !std::isfinite(yr)) {
    left = dry_l;
    right = dry_r;
    return;
  }
  float t = 1.0f;
  const auto lower = [&](float dry, float wet, float y) {
    if (wet > 0 && y > m.limit) t = std::min(t, std::clamp((m.limit - dry) / wet, 0.0f, 1.0f));
    if (wet < 0 && y < -m.limit) t = std::min(t, std::clamp((-m.limit - dry) / wet, 0.0f, 1.0f));
  };
  lower(dry_l, wet_l, yl);
  lower(dry_r, wet_r, yr);
  left = dry_l + t * wet_l;
  right = dry_r + t * wet_r;
}

}  // namespace kova::audio

#include "dsp/runtime_dsp.h"

#include <algorithm>
#include <cmath>

#include "dsp/range_check.h"

namespace kova::audio {
namespace {


// The larger magnitude of two, a NaN one ignored.
float larger_level(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

float gain_of_db(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

void process_frame(DspChain& chain, float& left, float& right) {
  float l = finite_or_zero(left) * chain.preamp_gain;
  float r = finite_or_zero(right) * chain.preamp_gain;
  for (std::size_t i = 0; i < chain.sections.size(); ++i) {
    l = finite_or_zero(evaluate(chain.sections[i], chain.section_states[i].left, l));
    r = finite_or_zero(evaluate(chain.sections[i], chain.section_states[i].right, r));
  }
  for (DynamicBandState& band : chain.dynamic_bands) dynamic_band_process(band, l, r);
  if (chain.mask) realtime_mask_process(*chain.mask, l, r);
  const float peak = larger_level(std::fabs(l), std::fabs(r));
  const float g = peak > chain.ceiling ? chain.ceiling / peak : 1.0f;
  const auto limit = [&](float v) {
    const float scaled = v * g;
    return std::isfinite(scaled) ? std::clamp(scaled, -chain.ceiling, chain.ceiling) : 0.0f;
  };
  left = limit(l);
  right = limit(r);
}

}  // namespace

EngineResult<DynamicBandState> build_dynamic_band(const DynamicBand& band, std::uint32_t sample_rate) {
  if (!in_finite_range(band.threshold_dbfs, -80.0, 0.0) || !in_finite_range(band.max_reduction_db, -6.0, 0.0))
    return engine_fail("dynamic_range", "动态频段阈值或衰减范围无效");
  auto detector = band_pass_section(band.frequency_hz, band.q, sample_rate);
  if (!detector) return std::unexpected(detector.error());
  auto cut = biquad_coefficients(PeakingFilter{band.frequency_hz, band.q, 0.0}, sample_rate);
  if (!cut) return std::unexpected(cut.error());
  DynamicBandState state;
  state.frequency_hz = band.frequency_hz;
  state.q = band.q;
  state.threshold_dbfs = band.threshold_dbfs;
  state.max_reduction_db = band.max_reduction_db;
  state.detector = *detector;
  state.cut = *cut;
  const float rate = static_cast<float>(sample_rate);
  state.attack = std::exp(-1.0f / (0.003f * rate));
  state.release = std::exp(-1.0f / (0.15f * rate));
  state.sample_rate = sample_rate;
  return state;
}

EngineResult<DspChain> build_dsp_chain(const BasicDsp& basic, const std::optional<RealtimeReference>& reference,
                                       std::uint32_t sample_rate) {
  if (sample_rate < 8000 || sample_rate > 192000) return engine_fail("dsp_sample_rate", "DSP 采样率超出支持范围");
  if (!basic.stereo_linked_dynamics) return engine_fail("dsp_stereo_link_required", "实时 DSP 必须保持左右声道联动");
  if (basic.filters.size() + basic.dynamic_bands.size() > 12)
    return engine_fail("dsp_filter_limit", "实时 DSP 均衡器数量超过固定上限");
  if (auto ok = check_range_as("dsp_gain", "preamp_db", basic.preamp_db, -24.0, 0.0); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_range_as("dsp_gain", "peak_ceiling_dbfs", basic.peak_ceiling_dbfs, -12.0, -0.1); !ok)
    return std::unexpected(ok.error());
  DspChain chain;
  chain.sample_rate = sample_rate;
  chain.sections.reserve(basic.filters.size());
  for (const PeakingFilter& filter : basic.filters) {
    auto section = biquad_coefficients(filter, sample_rate);
    if (!section) return std::unexpected(section.error());
    chain.sections.push_back(*section);
  }
  chain.section_states.assign(chain.sections.size(), StereoState{});
  chain.dynamic_bands.reserve(basic.dynamic_bands.size());
  for (const DynamicBand& band : basic.dynamic_bands) {
    auto state = build_dynamic_band(band, sample_rate);
    if (!state) return std::unexpected(state.error());
    chain.dynamic_bands.push_back(*state);
  }
  chain.preamp_gain = gain_of_db(basic.preamp_db);
  chain.ceiling = gain_of_db(basic.peak_ceiling_dbfs);
  if (reference) {
    auto mask = build_realtime_mask(*reference, sample_rate, chain.ceiling);
    if (!mask) return std::unexpected(mask.error());
    chain.mask = std::move(*mask);
  }
  return chain;
}

void dynamic_band_process(DynamicBandState& band, float& left, float& right) {
  const float dl = evaluate(band.detector, band.detector_state.left, left);
  const float dr = evaluate(band.detector, band.detector_state.right, right);
  const float o = larger_level(std::isfinite(dl) ? std::fabs(dl) : 0.0f, std::isfinite(dr) ? std::fabs(dr) : 0.0f);
  const float c = o > band.envelope ? band.attack : band.release;
  band.envelope = (1.0f - c) * o + c * band.envelope;
  if (band.update_counter == 0) {
    const double level_db = 20.0 * std::log10(std::max(static_cast<double>(band.envelope), 0.000001));
    const double wanted = -0.5 * std::max(level_db - band.threshold_dbfs, 0.0);
    const double target = std::isnan(wanted) ? band.max_reduction_db : std::max(wanted, band.max_reduction_db);
    const double tau = band.gain_db > target ? 0.01 : 0.15;
    const double k = std::exp(-static_cast<double>(kDynamicUpdateFrames) / (band.sample_rate * tau));
    band.gain_db = (1.0 - k) * target + k * band.gain_db;
    // A design that fails keeps the previous cut.
    if (auto cut = biquad_coefficients(PeakingFilter{band.frequency_hz, band.q, band.gain_db}, band.sample_rate))
      band.cut = *cut;
  }
  band.update_counter = (band.update_counter + 1) % kDynamicUpdateFrames;
  left = finite_or_zero(evaluate(band.cut, band.cut_state.left, left));
  right = finite_or_zero(evaluate(band.cut, band.cut_state.right, right));
}

void process_dsp_block(DspChain& chain, std::span<float> samples) {
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) process_frame(chain, samples[i], samples[i + 1]);
}

EngineResult<void> crossfade_preset_transition(DspChain& current, std::optional<PresetTransition>& slot,
                                               std::span<float> work, std::span<float> transition_buffer,
                                               std::size_t frames) {
  std::optional<DspChain> finished;
  return crossfade_preset_transition(current, slot, work, transition_buffer, frames, finished);
}

EngineResult<void> crossfade_preset_transition(DspChain& current, std::optional<PresetTransition>& slot,
                                               std::span<float> work, std::span<float> transition_buffer,
                                               std::size_t frames, std::optional<DspChain>& finished) {
  std::optional<PresetTransition> transition = std::move(slot);
  slot.reset();
  if (!transition) {
    process_dsp_block(current, work);
    return {};
  }
  const std::size_t n = 2 * frames;
  if (transition_buffer.size() < n || work.size() < n)
    return engine_fail("route_transition_buffer", "实时 DSP 切换缓冲区不足，已停止以避免分配或越界");
  std::copy_n(work.begin(), n, transition_buffer.begin());
  process_dsp_block(transition->old_chain, work.first(n));
  process_dsp_block(current, transition_buffer.first(n));
  const std::uint64_t done =
      transition->remaining_frames <= kCrossfadeFrames ? kCrossfadeFrames - transition->remaining_frames : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float w = std::min(1.0f, static_cast<float>(i / 2 + done + 1) / static_cast<float>(kCrossfadeFrames));
    const float old_value = work[i];
    work[i] = old_value + w * (transition_buffer[i] - old_value);
  }
  if (frames < transition->remaining_frames) {
    transition->remaining_frames -= frames;
    slot = std::move(transition);
  } else {
    finished = std::move(transition->old_chain);
  }
  return {};
}

std::optional<DspChain> switch_dsp_chain(DspChain& current, std::optional<PresetTransition>& slot, DspChain next) {
  std::optional<DspChain> dropped;
  if (!slot) {
    slot = PresetTransition{std::move(current), kCrossfadeFrames};
  } else {
    slot->remaining_frames = kCrossfadeFrames;
    dropped = std::move(current);
  }
  current = std::move(next);
  return dropped;
}

DryWetRamp new_dry_wet_ramp(std::uint32_t sample_rate) {
  const std::uint32_t frames = (sample_rate + 49) / 50;
  return DryWetRamp{0.0f, 1.0f / static_cast<float>(frames)};
}

bool ramp_dry_to_wet(DryWetRamp& ramp, std::span<const float> dry, std::span<float> wet, bool use_wet) {
  const bool finite = std::ranges::all_of(wet, [](float v) { return std::isfinite(v); });
  if (use_wet && finite) {
    const std::size_t frames = std::min(dry.size(), wet.size()) / 2;
    for (std::size_t f = 0; f < frames; ++f) {
      // Single-precision steps can fall an ulp short of 1 at the last frame of the
      // fade: within half a step of the end is the end.
      ramp.position = std::min(ramp.position + ramp.step, 1.0f);
      if (1.0f - ramp.position < 0.5f * ramp.step) ramp.position = 1.0f;
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t i = 2 * f + c;
        wet[i] = dry[i] + ramp.position * (wet[i] - dry[i]);
      }
    }
    return true;
  }
  std::copy_n(dry.begin(), std::min(dry.size(), wet.size()), wet.begin());
  ramp.position = 0.0f;
  return false;
}

void DryDelayLine::delay(std::span<const float> in, std::span<float> out, std::uint32_t latency_frames) {
  const std::size_t latency = std::min<std::size_t>(latency_frames, kFrames - 1);
  for (std::size_t f = 0; f + 1 < in.size() && f + 1 < out.size(); f += 2) {
    ring_[2 * write_frame_] = in[f];
    ring_[2 * write_frame_ + 1] = in[f + 1];
    const std::size_t read_frame = (write_frame_ + kFrames - latency) % kFrames;
    out[f] = ring_[2 * read_frame];
    out[f + 1] = ring_[2 * read_frame + 1];
    write_frame_ = (write_frame_ + 1) % kFrames;
  }
}

}  // namespace kova::audio

#pragma once
// The real-time chain the route runs over every block: preamp, the equaliser and
// dynamic bands in the preset's order, a stereo-linked peak ceiling; how chains
// switch without a click (a 960-frame crossfade) and how the processed signal fades
// in again after a block that went out dry. Everything a chain needs is made at
// build, on the building thread; processing allocates nothing and takes no lock.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/dsp_params.h"
#include "dsp/realtime_mask.h"
#include "dsp/realtime_reference.h"
#include "engine/engine_error.h"

namespace kova::audio {

inline constexpr std::uint32_t kCrossfadeFrames = 960;
inline constexpr std::uint32_t kDynamicUpdateFrames = 64;

struct DynamicBandState {
  double frequency_hz = 0, q = 0, threshold_dbfs = 0, max_reduction_db = 0;
  StereoState detector_state;
  StereoState cut_state;
  double gain_db = 0;
  BiquadSection detector;
  BiquadSection cut;
  float envelope = 0;
  float attack = 0;
  float release = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t update_counter = 0;
};

struct DspChain {
  std::vector<BiquadSection> sections;
  std::vector<StereoState> section_states;
  std::vector<DynamicBandState> dynamic_bands;
  std::unique_ptr<RealtimeMask> mask;
  float preamp_gain = 1;
  float ceiling = 1;
  std::uint32_t sample_rate = 0;

  // Frames the chain delays its output by (the reference mask's; none without it).
  std::uint32_t latency_frames() const { return mask ? kMaskLatencyFrames : 0; }
  bool has_mask() const { return mask != nullptr; }
};

struct PresetTransition {
  DspChain old_chain;
  std::uint64_t remaining_frames = kCrossfadeFrames;
};

struct DryWetRamp {
  float position = 0;
  float step = 0;
};

// The chain checks in their fixed order, then the sections, bands and gains, then
// the mask when there is a reference.
EngineResult<DspChain> build_dsp_chain(const BasicDsp& basic, const std::optional<RealtimeReference>& reference,
                                       std::uint32_t sample_rate);
EngineResult<DynamicBandState> build_dynamic_band(const DynamicBand& band, std::uint32_t sample_rate);

// floor(size / 2) frames in place; a trailing odd sample is left as it is.
void process_dsp_block(DspChain& chain, std::span<float> samples);
void dynamic_band_process(DynamicBandState& band, float& left, float& right);

// One block through the current chain, or during a switch through both chains
// crossfaded; "route_transition_buffer" when the scratch buffer or the block is too
// short for `frames` during a crossfade (the old chain is dropped).
EngineResult<void> crossfade_preset_transition(DspChain& current, std::optional<PresetTransition>& slot,
                                               std::span<float> work, std::span<float> transition_buffer,
                                               std::size_t frames);
// The same, handing the old chain of a crossfade that ends with this block to
// `finished` instead of freeing it (the route thread frees nothing).
EngineResult<void> crossfade_preset_transition(DspChain& current, std::optional<PresetTransition>& slot,
                                               std::span<float> work, std::span<float> transition_buffer,
                                               std::size_t frames, std::optional<DspChain>& finished);
// A chain arriving: it becomes current; the old chain of a running crossfade stays,
// the one that was fading in is dropped — handed back, for the caller to free — and
// the crossfade restarts.
std::optional<DspChain> switch_dsp_chain(DspChain& current, std::optional<PresetTransition>& slot, DspChain next);

// Position 0 and a step that fades in over 20 ms of frames.
DryWetRamp new_dry_wet_ramp(std::uint32_t sample_rate);
// True when `wet` goes out processed (faded in from the dry block); false when it
// was not to be used or held a non-finite sample: `wet` is then the dry block and
// the ramp starts again.
bool ramp_dry_to_wet(DryWetRamp& ramp, std::span<const float> dry, std::span<float> wet, bool use_wet);

// The dry path delayed by the chain's latency, so a switch to the dry block neither
// skips nor repeats what the chain holds back. Fed every block, fixed size.
class DryDelayLine {
 public:
  static constexpr std::size_t kFrames = 256;
  // `out` (as long as `in`) is `in` delayed by `latency_frames` (at most kFrames − 1).
  void delay(std::span<const float> in, std::span<float> out, std::uint32_t latency_frames);

 private:
  float ring_[2 * kFrames] = {};
  std::size_t write_frame_ = 0;
};

}  // namespace kova::audio

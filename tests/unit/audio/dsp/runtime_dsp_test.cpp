#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/runtime_dsp.h"

namespace kova::audio {
namespace {

constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

DspChain chain_of(BasicDsp dsp, std::uint32_t rate = 48000) {
  auto chain = build_dsp_chain(dsp, std::nullopt, rate);
  EXPECT_TRUE(chain) << chain.error().message;
  return chain ? std::move(*chain) : DspChain{};
}

DspChain flat_chain(double preamp_db = 0, double ceiling_dbfs = -0.1) {
  return chain_of(BasicDsp{preamp_db, {}, true, ceiling_dbfs, {}});
}

// A reproducible noise block of `frames` stereo frames in −0.5..0.5.
std::vector<float> noise(std::size_t frames, std::uint32_t seed = 1) {
  std::vector<float> out(2 * frames);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return out;
}

TEST(RuntimeDspTest, AFlatChainPassesQuietFramesAndCeilsLoudOnes) {
  DspChain chain = flat_chain();
  std::vector<float> block = {0.5f, -0.9885531f, 2.0f, 1.0f, -4.0f, 0.5f, kInfF, kNaNF, 0.25f, -kInfF};
  process_dsp_block(chain, block);
  const std::vector<float> expected = {0.5f, -0.9885531f, 0.9885531f, 0.49427655f, -0.9885531f, 0.12356914f,
                                       0.0f, 0.0f,        0.25f,      0.0f};
  ASSERT_EQ(block.size(), expected.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_NEAR(block[i], expected[i], 1e-7) << i;
}

TEST(RuntimeDspTest, TheCeilingScalesBothChannelsByOneGain) {
  DspChain chain = flat_chain(0, -12.0);
  std::vector<float> frame = {2.0f, 0.5f};
  process_dsp_block(chain, frame);
  EXPECT_NEAR(frame[0], 0.2511886f, 1e-7);
  EXPECT_NEAR(frame[1], 0.0627972f, 1e-7);
}

TEST(RuntimeDspTest, AnOddTrailingSampleIsLeftAsItIs) {
  DspChain chain = flat_chain(-6.0);
  std::vector<float> block = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  process_dsp_block(chain, block);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(block[i], 0.25059357f, 1e-7) << i;
  EXPECT_EQ(block[6], 0.5f);
  std::vector<float> single = {0.7f};
  process_dsp_block(chain, single);
  EXPECT_EQ(single[0], 0.7f);
}

TEST(RuntimeDspTest, ZeroDecibelSectionsLeaveTheSignalUnchanged) {
  BasicDsp dsp{0, {{100, 0.5, 0}, {1000, 2, 0}, {15000, 8, 0}}, true, -0.1, {}};
  DspChain chain = chain_of(dsp);
  const std::vector<float> input = noise(4800);
  std::vector<float> block = input;
  process_dsp_block(chain, block);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], input[i], 2e-6) << i;
}

TEST(RuntimeDspTest, DynamicBandsAimAtTheirCutAndMoveWithTheirTimeConstants) {
  auto band = build_dynamic_band(DynamicBand{1000, 1, -20, -6}, 48000);
  ASSERT_TRUE(band);
  // Envelope at −10 dBFS, a silent frame: the release lets it fall by e^(−1/7200)
  // first, so the band aims at −0.5 × (−10.0012 + 20) = −4.9994 dB and moves
  // 1 − e^(−64/480) = 0.124827 of the way (the cut deepens with 10 ms).
  band->envelope = 0.31622777f;
  float l = 0, r = 0;
  dynamic_band_process(*band, l, r);
  EXPECT_NEAR(band->gain_db, -0.62406, 2e-4);
  // The next 63 frames keep the design; the 65th frame redesigns.
  const double after_first = band->gain_db;
  for (int i = 0; i < 63; ++i) dynamic_band_process(*band, l, r);
  EXPECT_EQ(band->gain_db, after_first);
  // Silence long enough for the envelope to fall below the threshold: the cut
  // recovers with 150 ms, e^(−64/7200) = 0.991151 of it kept per update.
  band->envelope = 0.0f;
  dynamic_band_process(*band, l, r);
  EXPECT_NEAR(band->gain_db, after_first * 0.991151, 1e-5);

  auto limited = build_dynamic_band(DynamicBand{1000, 1, -20, -3}, 48000);
  ASSERT_TRUE(limited);
  limited->envelope = 0.31622777f;
  dynamic_band_process(*limited, l, r);
  EXPECT_NEAR(limited->gain_db, 0.124827 * -3.0, 1e-5);
}

struct Crossfade {
  DspChain current = flat_chain();
  std::optional<PresetTransition> slot;
  std::vector<float> scratch = std::vector<float>(2 * 480);

  std::vector<float> block(std::size_t frames, float value) {
    std::vector<float> work(2 * frames, value);
    auto done = crossfade_preset_transition(current, slot, work, scratch, frames);
    EXPECT_TRUE(done);
    return work;
  }
};

constexpr float kHalf = 0.5f;
constexpr float kHalfAtMinus6 = 0.25059357f;  // 0.5 through a −6 dB preamp

TEST(RuntimeDspTest, ASwitchCrossfadesOverTwoBlocksOf480Frames) {
  Crossfade run;
  switch_dsp_chain(run.current, run.slot, flat_chain(-6.0));
  const auto first = run.block(480, kHalf);
  EXPECT_NEAR(first[0], kHalf + (kHalfAtMinus6 - kHalf) / 960.0f, 1e-6);
  EXPECT_NEAR(first[2 * 479], kHalf + (kHalfAtMinus6 - kHalf) * 480.0f / 960.0f, 1e-6);
  ASSERT_TRUE(run.slot);
  const auto second = run.block(480, kHalf);
  EXPECT_NEAR(second[0], kHalf + (kHalfAtMinus6 - kHalf) * 481.0f / 960.0f, 1e-6);
  EXPECT_NEAR(second[2 * 479], kHalfAtMinus6, 1e-7);
  EXPECT_FALSE(run.slot);
  for (float v : run.block(480, kHalf)) EXPECT_NEAR(v, kHalfAtMinus6, 1e-7);
}

TEST(RuntimeDspTest, ASecondSwitchRestartsFromTheFirstOldChain) {
  Crossfade run;
  switch_dsp_chain(run.current, run.slot, flat_chain(-6.0));
  (void)run.block(300, kHalf);
  ASSERT_EQ(run.slot->remaining_frames, 660u);
  switch_dsp_chain(run.current, run.slot, flat_chain(-12.0));
  EXPECT_EQ(run.slot->remaining_frames, 960u);
  const float at_minus_12 = 0.12559432f;  // 0.5 through a −12 dB preamp
  const auto after = run.block(480, kHalf);
  // Old chain: the first one (0 dB); new: the latest (−12 dB); the −6 dB one is gone.
  EXPECT_NEAR(after[0], kHalf + (at_minus_12 - kHalf) / 960.0f, 1e-6);
  EXPECT_NEAR(after[2 * 479], kHalf + (at_minus_12 - kHalf) * 480.0f / 960.0f, 1e-6);
}

TEST(RuntimeDspTest, ABlockLongerThanTheTransitionBufferStopsOnlyACrossfade) {
  Crossfade run;
  std::vector<float> work(2 * 481, kHalf);
  EXPECT_TRUE(crossfade_preset_transition(run.current, run.slot, work, run.scratch, 481));
  switch_dsp_chain(run.current, run.slot, flat_chain(-6.0));
  auto refused = crossfade_preset_transition(run.current, run.slot, work, run.scratch, 481);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "route_transition_buffer");
  EXPECT_EQ(refused.error().message, "实时 DSP 切换缓冲区不足，已停止以避免分配或越界");
  EXPECT_FALSE(run.slot);
}

TEST(RuntimeDspTest, TheDryToWetRampLastsTwentyMilliseconds) {
  for (auto [rate, frames] : {std::pair{48000u, 960u}, {44100u, 882u}, {44101u, 883u}, {8000u, 160u}}) {
    DryWetRamp ramp = new_dry_wet_ramp(rate);
    const std::vector<float> dry(2 * 2000, 0.0f);
    std::vector<float> wet(2 * 2000, 1.0f);
    ASSERT_TRUE(ramp_dry_to_wet(ramp, dry, wet, true));
    EXPECT_LT(wet[2 * (frames - 2)], 1.0f) << rate;
    EXPECT_EQ(wet[2 * (frames - 1)], 1.0f) << rate;
    EXPECT_NEAR(wet[0], 1.0f / static_cast<float>(frames), 1e-7) << rate;
  }
}

TEST(RuntimeDspTest, ANonFiniteWetBlockGoesOutDryAndTheRampStartsAgain) {
  DryWetRamp ramp = new_dry_wet_ramp(48000);
  const std::vector<float> dry(2 * 480, 0.25f);
  std::vector<float> wet(2 * 480, 0.5f);
  ASSERT_TRUE(ramp_dry_to_wet(ramp, dry, wet, true));
  std::vector<float> bad(2 * 480, 0.5f);
  bad[17] = kNaNF;
  EXPECT_FALSE(ramp_dry_to_wet(ramp, dry, bad, true));
  EXPECT_EQ(bad, dry);
  EXPECT_EQ(ramp.position, 0.0f);
  std::vector<float> refused(2 * 480, 0.5f);
  EXPECT_FALSE(ramp_dry_to_wet(ramp, dry, refused, false));
  std::vector<float> good(2 * 480, 0.5f);
  ASSERT_TRUE(ramp_dry_to_wet(ramp, dry, good, true));
  EXPECT_NEAR(good[0], 0.25f + 0.25f / 960.0f, 1e-7);
}

TEST(RuntimeDspTest, TheDryDelayLineHoldsTheInputBackByTheChainLatency) {
  DryDelayLine line;
  std::vector<float> input(2 * 600);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);
  std::vector<float> out(input.size());
  // Fed in two uneven blocks, as the route's blocks come.
  line.delay(std::span(input).first(2 * 100), std::span(out).first(2 * 100), 255);
  line.delay(std::span(input).subspan(2 * 100), std::span(out).subspan(2 * 100), 255);
  for (std::size_t f = 0; f < 255; ++f) EXPECT_EQ(out[2 * f], 0.0f) << f;
  for (std::size_t f = 255; f < 600; ++f) {
    EXPECT_EQ(out[2 * f], input[2 * (f - 255)]) << f;
    EXPECT_EQ(out[2 * f + 1], input[2 * (f - 255) + 1]) << f;
  }
  DryDelayLine none;
  std::vector<float> same(input.size());
  none.delay(input, same, 0);
  EXPECT_EQ(same, input);
}

}  // namespace
}  // namespace kova::audio

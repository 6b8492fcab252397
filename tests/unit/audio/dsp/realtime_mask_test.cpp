#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/realtime_mask.h"
#include "dsp/runtime_dsp.h"
#include "json/json.h"
#include "support/audio_drive/dsp_steps.h"

namespace kova::audio {
namespace {

RealtimeReference reference(double target_gain_db = 6.0) {
  return RealtimeReference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38}, {1, 1, 1, 1, 1, 0.5, 0.25},
                           target_gain_db, -70, 1.0, 10, 200};
}

std::string validation(const RealtimeReference& r) {
  auto ok = validate_realtime_reference(r);
  return ok ? "ok" : ok.error().code + ": " + ok.error().message;
}

TEST(RealtimeMaskTest, TheReferenceIsValidatedInOrder) {
  RealtimeReference bad_hash = reference();
  bad_hash.source_sha256 = std::string(63, 'a');
  RealtimeReference good_hash = reference();
  good_hash.source_sha256 = std::string(32, 'A') + std::string(32, 'f');
  RealtimeReference no_weight = reference();
  no_weight.band_weights.assign(7, 0.0);
  RealtimeReference six_weights = reference();
  six_weights.band_weights.pop_back();
  RealtimeReference low_level = reference();
  low_level.reference_levels_dbfs[3] = -121;
  RealtimeReference loud_target = reference(13);
  RealtimeReference slow = reference();
  slow.release_ms = 1000.5;
  EXPECT_EQ(validation(reference()), "ok");
  EXPECT_EQ(validation(good_hash), "ok");
  EXPECT_EQ(validation(bad_hash), "invalid_reference_hash: 实时参考来源 SHA-256 无效");
  EXPECT_EQ(validation(no_weight), "invalid_reference_bands: 实时参考增强必须包含 7 个有效频段");
  EXPECT_EQ(validation(six_weights), "invalid_reference_bands: 实时参考增强必须包含 7 个有效频段");
  EXPECT_EQ(validation(low_level), "invalid_range: reference_level_dbfs 必须为 -120..24 的有限数值");
  EXPECT_EQ(validation(loud_target), "invalid_range: target_gain_db 必须为 -6..12 的有限数值");
  EXPECT_EQ(validation(slow), "invalid_range: reference_release_ms 必须为 10..1000 的有限数值");
  auto refused = build_dsp_chain(BasicDsp{0, {}, true, -0.1, {}}, no_weight, 48000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_reference_bands");
  auto json_form = realtime_reference_from_json(*json::parse(
      R"([null,[-30,-28,-27,-27,-29,-33,-38],[1,1,1,1,1,0.5,0.25],6,-70,1,10,200])"));
  ASSERT_TRUE(json_form);
  EXPECT_EQ(*json_form, reference());
}

TEST(RealtimeMaskTest, BandsAbsentAboveTheSafeFrequency) {
  const auto present = [](std::uint32_t rate) {
    auto mask = build_realtime_mask(reference(), rate, 0.9f);
    EXPECT_TRUE(mask);
    std::string out;
    for (const auto& d : (*mask)->detectors) out += d ? '1' : '0';
    return out;
  };
  EXPECT_EQ(present(8000), "1111100");
  EXPECT_EQ(present(16000), "1111110");
  EXPECT_EQ(present(17777), "1111110");
  EXPECT_EQ(present(17778), "1111111");
  EXPECT_EQ(present(192000), "1111111");
  auto refused = build_realtime_mask(reference(), 7999, 0.9f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "realtime_mask_rate");
  EXPECT_EQ(refused.error().message, "实时掩码采样率超出支持范围");
}

TEST(RealtimeMaskTest, WithoutGainTheOutputIsExactlyTheInput255FramesLate) {
  auto chain = build_dsp_chain(BasicDsp{0, {}, true, -0.1, {}}, reference(0.0), 48000);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->latency_frames(), 255u);
  EXPECT_TRUE(chain->has_mask());
  std::vector<float> input(2 * 2000);
  for (std::size_t f = 0; f < 2000; ++f) {
    input[2 * f] = 0.5f * std::sin(0.05f * f);
    input[2 * f + 1] = 0.3f * std::cos(0.031f * f);
  }
  std::vector<float> block = input;
  process_dsp_block(*chain, block);
  for (std::size_t f = 0; f < 255; ++f) ASSERT_EQ(block[2 * f], 0.0f) << f;
  for (std::size_t f = 255; f < 2000; ++f) {
    ASSERT_EQ(block[2 * f], input[2 * (f - 255)]) << f;
    ASSERT_EQ(block[2 * f + 1], input[2 * (f - 255) + 1]) << f;
  }
}

TEST(RealtimeMaskTest, EnhancesOnlyBinsBetween120And4500HzMirrored) {
  auto mask = build_realtime_mask(reference(), 48000, 0.9f);
  ASSERT_TRUE(mask);
  const auto& m = **mask;
  // A live balance equal to the reference's: closeness 1.
  const std::array<float, 7> live = m.reference_deviations;
  for (std::size_t k = 0; k < 256; ++k) {
    const float gain = mask_bin_gain(m, k, live, 1.0f, 0.0f, 1.0f);
    const bool outside = k == 0 || (k >= 25 && k <= 231);
    if (outside) EXPECT_EQ(gain, 0.0f) << k;
    else EXPECT_GT(gain, 0.0f) << k;
  }
  // 1000 Hz: weight 1, so the shape is 1, and the gate 1: the boost itself.
  const float at_1000 = mask_bin_gain(m, 1000 * 256 / 48000 /* bin 5, 937.5 Hz */, live, 1.0f, 0.0f, 1.0f);
  EXPECT_NEAR(at_1000, 1.0f, 1e-6);
}

TEST(RealtimeMaskTest, TheLimiterScalesTheEnhancementOfBothChannelsByOneFactor) {
  auto built = build_realtime_mask(reference(0.0), 48000, 0.9885531f);
  ASSERT_TRUE(built);
  RealtimeMask& m = **built;
  float l = 0, r = 0;
  const auto feed = [&](float dry_l, float dry_r, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      l = dry_l;
      r = dry_r;
      realtime_mask_process(m, l, r);
    }
  };
  feed(0.5f, 0.1f, 299);
  // The next frame reads the output ring at frame 300 − 256 = 44, divided by norm[300 % 128].
  const float norm = m.norm[300 % 128];
  m.output_ring[2 * 44] = 0.8f * norm;
  m.output_ring[2 * 44 + 1] = 0.4f * norm;
  feed(0.5f, 0.1f, 1);
  const float t = (0.9885531f - 0.5f) / 0.8f;
  EXPECT_NEAR(l, 0.9885531f, 1e-6);
  EXPECT_NEAR(r, 0.1f + t * 0.4f, 1e-6);
  // A dry part already past the limit that the enhancement would push further: dry.
  feed(1.2f, 0.1f, 255);
  m.output_ring[2 * 300] = 0.3f * m.norm[556 % 128];
  feed(1.2f, 0.1f, 1);
  EXPECT_EQ(l, 1.2f);
  EXPECT_EQ(r, 0.1f);
}

TEST(RealtimeMaskTest, AnEnhancedChainStaysWithinItsCeiling) {
  auto chain = build_dsp_chain(BasicDsp{0, {}, true, -1.0, {}}, reference(12.0), 48000);
  ASSERT_TRUE(chain);
  // Tones in the enhanced range, pulsing four times a second (fresh onsets), with
  // little above 4 kHz: no high-frequency event.
  std::vector<float> block(2 * 48000);
  for (std::size_t f = 0; f < 48000; ++f) {
    const float t = static_cast<float>(f) / 48000.0f;
    const float pulse = 0.5f + 0.5f * std::sin(6.2831853f * 4.0f * t);
    const float v = pulse * (0.3f * std::sin(6.2831853f * 300.0f * t) + 0.2f * std::sin(6.2831853f * 1000.0f * t) +
                             0.1f * std::sin(6.2831853f * 2000.0f * t));
    block[2 * f] = v;
    block[2 * f + 1] = 0.9f * v;
  }
  const std::vector<float> input = block;
  process_dsp_block(*chain, block);
  float peak = 0, differs = 0;
  for (std::size_t i = 2 * 255; i < block.size(); ++i) {
    peak = std::max(peak, std::fabs(block[i]));
    differs = std::max(differs, std::fabs(block[i] - input[i - 2 * 255]));
  }
  EXPECT_LE(peak, chain->ceiling);
  EXPECT_GT(differs, 0.01f);
}

TEST(RealtimeMaskTest, TheDryBlockAfterARefusalIsTheInput255FramesBack) {
  const std::string script = R"({"op": "dsp_run", "sample_rate": 48000, "block_frames": 480,
      "basic": {"preamp_db": 0, "filters": [], "stereo_linked_dynamics": true, "peak_ceiling_dbfs": -0.1},
      "reference": [null, [-30,-28,-27,-27,-29,-33,-38], [1,1,1,1,1,0.5,0.25], 6, -70, 1, 10, 200],
      "input": {"frames": 2400, "noise": {"seed": 9, "amplitude": 0.4}},
      "dry_blocks": [3], "report": [[1440, 1442]]})";
  const auto step = *json::parse(script);
  auto run = testing::run_dsp_step("dsp_run", step);
  ASSERT_TRUE(run && *run) << (run && !*run ? (*run).error().message : "");
  const json::Value* value = (**run).find("value");
  ASSERT_TRUE(value) << json::write_compact(**run);
  EXPECT_EQ(value->find("latency")->as_u64(), 255u);
  // The same noise as the step's input: frame 1440 − 255 = 1185 onwards.
  std::vector<float> input(2 * 2400);
  std::uint32_t seed = 9;
  for (float& v : input) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(0.4 * (2.0 * (seed >> 8) / static_cast<double>(1u << 24) - 1.0));
  }
  const json::Value& frames = *value->find("frames");
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames.at(i)->at(0)->as_f64(), static_cast<double>(input[2 * (1185 + i)])) << i;
    EXPECT_EQ(frames.at(i)->at(1)->as_f64(), static_cast<double>(input[2 * (1185 + i) + 1])) << i;
  }
}

}  // namespace
}  // namespace kova::audio

// The assisted equaliser's offline operations on the simulated disk: segment rounding
// at its limits, octave band levels against hand-known signals, and the preview
// rendered through the live chain at the source's own length.
#include "offline/assisted_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/runtime_dsp.h"
#include "json/json.h"
#include "unit/audio/offline/offline_sim_test.h"

namespace kova::audio {
namespace assisted_test {

using testing::shown;

// Checks how a segment given in seconds becomes frames, how its seven band levels are measured,
// and how a filtered preview is written and read back. The fixture's helpers supply the simulated
// files, so a case names little more than a path and times. Expected values come from arithmetic
// on known signals or from running the chain directly, and refusals are compared as code and
// message text. Faults are armed on the simulated disk just before the call that should meet them.
// The last test needs no disk and decodes segment and reference records from JSON.
const std::string kOutside = "segment_range: 片段需在音频内，长度大于 0 且不超过 30 秒";
// Unlike kOutside, this is for times that are in order and within bounds but whose two ends round
// to the same frame.
const std::string kNoFrames = "segment_range: 片段没有有效样本";

// The braces fill the members by position. Both arrays hold seven entries, the same count as the
// measured bands.
RealtimeReference reference() {
  return RealtimeReference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38}, {1, 1, 1, 1, 1, 0.5, 0.25}, 6, -70,
                           1.0, 10, 200};
}
// At least one filter must stay in the list, since AFailedRenderKeepsThePreviousPreview overwrites
// the frequency of filters[0].
BasicDsp basic() { return BasicDsp{-2, {{1000, 1.0, 6}, {3000, 2.0, -3}}, true, -0.1, {{250, 1.0, -30, -6}}}; }

class AssistedEqTest : public testing::OfflineSimTest {
 protected:
  // Folds success and refusal into one string so a case table needs a single outcome column. The
  // end frame is exclusive: 0..96000 covers all of a 96000-frame source.
  std::string shown_range(double start, double end, std::uint64_t frames, std::uint32_t rate) {
    auto range = check_segment_range(start, end, frames, rate);
    return range ? std::to_string(range->first) + ".." + std::to_string(range->end) : shown(range.error());
  }
  EngineResult<SegmentBandLevels> measure(const std::string& path, double start, double end) {
    return measure_segment_band_levels(platform().files, path, Segment{start, end}, never_);
  }
  EngineResult<AssistedPreview> render(const std::string& path, const std::optional<RealtimeReference>& r) {
    return render_assisted_preview({platform().files, platform().directories}, platform().random, path,
                                   testing::kEngineDataFolder, basic(), r, never_);
  }
  // The chain run straight over the source, its first `lead` outputs dropped.
  std::vector<float> chain_output(const std::vector<float>& source, int channels, int rate,
                                  const std::optional<RealtimeReference>& r) {
    auto chain = build_dsp_chain(basic(), r, rate);
    EXPECT_TRUE(chain);
    // The source is interleaved, so 10000 samples in 2 channels are 5000 frames.
    const std::size_t frames = source.size() / channels, lead = chain->latency_frames();
    // The extra zero frames at the end push the last real frames out of the chain; without them
    // the output would be short by its latency.
    std::vector<float> stereo(2 * (frames + lead), 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo[2 * i] = source[i * channels];
      // For mono, channels - 1 is 0 and both sides get the same sample. For stereo, frame 3 takes
      // source[6] and source[7].
      stereo[2 * i + 1] = source[i * channels + channels - 1];
    }
    // Works in place, one frame per call, with the chain carrying its state between calls. The
    // preview must equal this exactly, whatever block size the renderer uses.
    for (std::size_t i = 0; i < frames + lead; ++i) process_dsp_block(*chain, std::span<float>(&stereo[2 * i], 2));
    std::vector<float> out;
    // Dropping the first lead frames leaves as many frames as the source had. Mono keeps only the
    // left side.
    for (std::size_t i = lead; i < frames + lead; ++i)
      for (int c = 0; c < channels; ++c) out.push_back(stereo[2 * i + c]);
    return out;
  }
  std::vector<std::string> derived_files(const std::string& digest) {
    std::vector<std::string> out;
    auto listed = platform().directories.list(std::string(testing::kEngineDataFolder) + "\\derived\\" + digest);
    // A folder that can't be listed gives an empty list, so a caller must check the count before
    // relying on a comparison.
    if (listed)
      for (const auto& e : *listed) out.push_back(e.name);
    return out;
  }
};

TEST_F(AssistedEqTest, SegmentsRoundToFramesWithinTheSource) {
  struct Case {
    double start, end;
    std::uint64_t frames;
    std::uint32_t rate;
    std::string outcome;
  };
  // Comparisons such as < and > with NaN are false, so a check that only looks for bad order would
  // let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The 30-second limit applies to the seconds, not the frames: 40.000001 s rounds to frame
  // 1920000, which would make exactly 30 s, yet it is refused. The source end has a small
  // tolerance, with 2.000001 s accepted and 2.0000011 s refused.
  const Case cases[] = {
      {0, 30, 48000 * 40, 48000, "0..1440000"},
      {10, 40, 48000 * 40, 48000, "480000..1920000"},
      {10, 40.000001, 48000 * 40, 48000, kOutside},   // 30.000001 s long
      {0, 2.000001, 96000, 48000, "0..96000"},          // a microsecond past the end
      {0, 2.0000011, 96000, 48000, kOutside},
      {1.0, 1.00001, 96000, 48000, kNoFrames},          // both round to frame 48000
      {0.00001, 0.00002, 96000, 48000, "0..1"},         // 0.48 and 0.96: halves away from zero
      {-0.1, 1, 96000, 48000, kOutside},
      {1, 1, 96000, 48000, kOutside},
      {1, 0.5, 96000, 48000, kOutside},
      {nan, 1, 96000, 48000, kOutside},
      {0, std::numeric_limits<double>::infinity(), 96000, 48000, kOutside},
      {1.9999995, 2.000001, 96000, 48000, kNoFrames},  // rounds to 96000..96000
  };
  for (const Case& c : cases) EXPECT_EQ(shown_range(c.start, c.end, c.frames, c.rate), c.outcome) << c.start << " " << c.end;
}

TEST_F(AssistedEqTest, BandLevelsMeasureTheSegmentInEachOctave) {
  const auto tone = sound("tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, testing::sine(96000, 2, 48000, 1000, 1.0f));
  // At 48 kHz this is frames 24000 to 72000, hence the 48000 frames expected below.
  auto levels = measure(tone, 0.5, 1.5);
  ASSERT_TRUE(levels) << shown(levels.error());
  EXPECT_EQ(levels->frames, 48000u);
  EXPECT_EQ(levels->source_sha256.size(), 64u);
  // A full-scale sine has an RMS of 0.7071, and 20 * log10(0.7071) is about -3.01 dB. Index 3 is
  // the band that holds 1000 Hz.
  EXPECT_NEAR(levels->levels_dbfs[3], -3.0, 0.1);
  for (std::size_t band = 0; band < 7; ++band) {
    EXPECT_TRUE(levels->available[band]) << band;
    if (band != 3) {
      // The other bands may catch some of the tone, but must stay at least about 6 dB below its
      // own band.
      EXPECT_LT(levels->levels_dbfs[band], -9.0) << band;
    }
  }
  // The 68 characters stop inside the key after frames, which keeps the measured decimals out of
  // the text comparison.
  EXPECT_EQ(json::write_compact(segment_band_levels_value(*levels)).substr(0, 68),
            R"({"available":[true,true,true,true,true,true,true],"frames":48000,"le)");

  // At 8 kHz only the bands up to 3,600 Hz exist; silence is the floor in each.
  const auto quiet = sound("quiet.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, testing::silence(8000, 1));
  auto floor = measure(quiet, 0, 1);
  ASSERT_TRUE(floor) << shown(floor.error());
  // Silence gives a finite -120 where a plain logarithm of zero would give minus infinity. Missing
  // bands read -120 too, so only the available flags tell them from silent ones.
  EXPECT_EQ(floor->levels_dbfs, (std::array<double, 7>{-120, -120, -120, -120, -120, -120, -120}));
  EXPECT_EQ(floor->available, (std::array<bool, 7>{true, true, true, true, true, false, false}));

  auto outside = measure(quiet, 0.5, 1.1);
  ASSERT_FALSE(outside);
  EXPECT_EQ(shown(outside.error()), kOutside);
}

TEST_F(AssistedEqTest, ANonFiniteSampleOrAChangedSourceFailsTheMeasurement) {
  auto samples = testing::sine(8000, 1, 8000, 500, 0.5f);
  // Sample 4000 lies at 0.5 s. The segment from 0.6 s starts after it and is still refused, so the
  // frames ahead of a segment are processed as well; the one ending at 0.4 s stops at frame 3200
  // and passes.
  samples[4000] = std::numeric_limits<float>::infinity();
  const auto bad = sound("bad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples);
  auto refused = measure(bad, 0.6, 0.9);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "invalid_sample: 音频包含非有限样本");
  // Only frames up to the segment's end are run.
  EXPECT_TRUE(measure(bad, 0.1, 0.4));

  const auto tone = sound("tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, testing::sine(8000, 1, 8000, 500, 0.5f));
  // The first hash sees other bytes than the second: the file was rewritten meanwhile.
  faults().alter_next_handle_read([](std::string bytes) { return bytes + "x"; });
  auto changed = measure(tone, 0.1, 0.4);
  ASSERT_FALSE(changed);
  EXPECT_EQ(shown(changed.error()), "source_changed: 频谱分析期间来源发生变化");
}

TEST_F(AssistedEqTest, ThePreviewIsTheChainsOutputAtTheSourcesLength) {
  const auto source = testing::sine(5000, 2, 48000, 700, 0.5f);
  const auto stereo = sound("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, source);
  for (const auto& r : {std::optional<RealtimeReference>(), std::optional<RealtimeReference>(reference())}) {
    SCOPED_TRACE(r ? "with a reference" : "without");
    auto preview = render(stereo, r);
    ASSERT_TRUE(preview) << shown(preview.error());
    EXPECT_EQ(preview->source_sha256.size(), 64u);
    const auto out = testing::read_sound(host_of(preview->path));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 48000);
    // Compared without tolerance: the float file stores the source exactly, and the same chain
    // settings must give the same samples.
    EXPECT_EQ(out.samples, chain_output(source, 2, 48000, r));
  }
  const auto mono_source = testing::ramp(4500, 1);
  const auto mono = sound("mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, mono_source);
  auto preview = render(mono, reference());
  ASSERT_TRUE(preview) << shown(preview.error());
  const auto out = testing::read_sound(host_of(preview->path));
  EXPECT_EQ(out.channels, 1);
  std::vector<float> decoded(mono_source.size());
  // Repeats the trip through 16-bit PCM, scaled by 32767 on writing and 32768 on reading, so 1.0
  // comes back as 32767/32768. Passing the ramp itself to chain_output would fail the exact
  // comparison.
  for (std::size_t i = 0; i < decoded.size(); ++i)
    decoded[i] = static_cast<float>(static_cast<std::int16_t>(std::lrint(mono_source[i] * 32767.0f))) / 32768.0f;
  EXPECT_EQ(out.samples.size(), mono_source.size());
  EXPECT_EQ(out.samples, chain_output(decoded, 1, 44100, reference()));
}

TEST_F(AssistedEqTest, AFailedRenderKeepsThePreviousPreview) {
  const auto tone = sound("tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, testing::sine(8000, 1, 8000, 500, 0.5f));
  auto previous = render(tone, std::nullopt);
  ASSERT_TRUE(previous) << shown(previous.error());
  const auto before = derived_files(previous->source_sha256);
  // Without this count, two empty listings would compare equal and the checks below would prove
  // nothing.
  ASSERT_EQ(before.size(), 1u);
  // The alteration hits only the next handle read, so it is armed after the first preview is
  // finished and right before the render that should fail.
  faults().alter_next_handle_read([](std::string bytes) { return bytes + "x"; });
  auto changed = render(tone, std::nullopt);
  ASSERT_FALSE(changed);
  EXPECT_EQ(shown(changed.error()), "source_changed: 试听生成期间来源发生变化");
  // An equal listing also means the failed render left no extra file beside the preview. Names are
  // compared, not contents.
  EXPECT_EQ(derived_files(previous->source_sha256), before);

  auto samples = testing::sine(8000, 1, 8000, 500, 0.5f);
  samples[7000] = std::numeric_limits<float>::quiet_NaN();
  const auto bad = sound("bad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples);
  auto refused = render(bad, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "invalid_sample: 音频包含非有限样本");
  BasicDsp too_high = basic();
  // 30000 Hz is far above 4000 Hz, half the tone's 8 kHz rate.
  too_high.filters[0].frequency_hz = 30000;
  auto chain = render_assisted_preview({platform().files, platform().directories}, platform().random, tone,
                                       testing::kEngineDataFolder, too_high, std::nullopt, never_);
  ASSERT_FALSE(chain);
  // bad.wav has a different digest, so this listing covers the failed renders of the tone only.
  EXPECT_EQ(derived_files(previous->source_sha256), before);
}

}  // namespace assisted_test
}  // namespace kova::audio

namespace kova::audio {
namespace assisted_test {

TEST(TimeRangeRecords, AreReadStrictlyInBothForms) {
  struct Case {
    const char* text;
    std::string outcome;
  };
  // The parse result is dereferenced unchecked, so the texts must be valid JSON; only their shape
  // may be wrong. Refusals return the message here, but the code in the reference lambda.
  const auto segment = [](const char* text) {
    auto parsed = json::parse(text);
    auto s = decode_segment(*parsed);
    return s ? std::to_string(s->start_seconds) + " " + std::to_string(s->end_seconds) : s.error().message;
  };
  const auto reference = [](const char* text) {
    auto parsed = json::parse(text);
    auto r = decode_reference(*parsed);
    return r ? r->category + " " + std::to_string(r->start_seconds) + " " + std::to_string(r->end_seconds)
             : r.error().code;
  };
  EXPECT_EQ(segment(R"({"start_seconds": 1, "end_seconds": 2.5})"), "1.000000 2.500000");
  EXPECT_EQ(segment("[0.5, 3]"), "0.500000 3.000000");
  // Covers a missing key, an unknown key, a repeated key, a string in place of a number and arrays
  // of the wrong length. The repeated key carries the same value twice and is still refused.
  for (const char* refused : {R"({"start_seconds": 1})", R"({"start_seconds": 1, "end_seconds": 2, "x": 0})",
                              R"({"start_seconds": 1, "start_seconds": 1, "end_seconds": 2})",
                              R"({"start_seconds": "1", "end_seconds": 2})", "[1, 2, 3]", "[1]"})
    EXPECT_FALSE(decode_segment(*json::parse(refused))) << refused;
  EXPECT_TRUE(segment(R"({"start_seconds": 1, "end_seconds": 2, "x": 0})").starts_with("unknown field `x`"));
  EXPECT_EQ(reference(R"({"category": "footsteps", "start_seconds": 1, "end_seconds": 2})"),
            "footsteps 1.000000 2.000000");
  EXPECT_EQ(reference(R"(["gunfire", 0, 0.25])"), "gunfire 0.000000 0.250000");
  EXPECT_EQ(reference(R"(["gunfire", 0])"), "invalid_json");
  EXPECT_EQ(reference(R"({"category": 1, "start_seconds": 1, "end_seconds": 2})"), "invalid_json");
}

}  // namespace assisted_test
}  // namespace kova::audio

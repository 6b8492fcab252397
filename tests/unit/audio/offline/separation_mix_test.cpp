// The B preview mixed from separated stems on the simulated disk: the exact float
// mix, the gain and solo rules of both model kinds, stems that do not fit, and a
// refused mix that leaves the previous B and nothing else.
#include "offline/separation_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "unit/audio/offline/offline_sim_test.h"

namespace kova::audio {
namespace mix_test {

using testing::shown;

// The digest is both the source hash in the result and the name of the derived folder, so the two
// agree for every mix here.
const std::string kDigest(64, 'd');
const std::string kDigestFolder = std::string(testing::kEngineDataFolder) + "\\derived\\" + kDigest;
// The stems lie one folder below the digest folder, while the previews are expected in the digest
// folder itself.
const std::string kJobFolder = kDigestFolder + "\\semantic-00000000-0000-4000-8000-000000000001";
constexpr int kRate = 8000;
constexpr std::size_t kFrames = 600;

// Each test starts with four known stems on the simulated disk and the same samples in memory. A
// test spoils or replaces some files, calls remix, and then judges the outcome through the
// returned error, the rendered samples, or the names left in the digest folder.
class SeparationMixTest : public testing::OfflineSimTest {
 protected:
  void SetUp() override {
    OfflineSimTest::SetUp();
    write_stems();
  }
  void write_stems() {
    // Clearing first makes this repeatable. A second call would otherwise append to the 1200
    // samples of each stem, and files of 1200 frames would no longer fit the 600 that result()
    // declares.
    for (auto& samples : stems_) samples.clear();
    // Every frame of the four stems differs, so any slip of a sample shows.
    for (std::size_t i = 0; i < kFrames * 2; ++i) {
      // With t from 0 to just under 1, the four stems add up to 0.5 + 0.6t. The last sample is
      // therefore about 1.0995, so the plain sum passes full scale although no single stem does.
      const float t = static_cast<float>(i) / static_cast<float>(kFrames * 2);
      stems_[0].push_back(0.6f * t);
      stems_[1].push_back(0.5f - 0.25f * t);
      stems_[2].push_back(0.2f * t - 0.1f);
      stems_[3].push_back(0.1f + 0.05f * t);
    }
    for (std::size_t s = 0; s < 4; ++s) stem(kNames[s], stems_[s]);
  }
  std::string stem_path(const std::string& name) { return kJobFolder + "\\" + name + ".wav"; }
  // The defaults give the form that the mix accepts, stereo float at kRate. Tests pass another
  // format or channel count to write a stem that does not fit.
  void stem(const std::string& name, const std::vector<float>& samples, int format = SF_FORMAT_FLOAT,
            int channels = 2) {
    testing::write_sound(host_of(stem_path(name)), SF_FORMAT_WAV | format, channels, kRate, samples);
  }
  // Describes the stems as write_stems leaves them. A test that writes stems of another shape must
  // change channels and frames to match, and the model id selects which gain and solo rules apply.
  SeparationResult result(std::string_view model = kClapSepModelId) {
    return SeparationResult{.algorithm_version = std::string(model),
                            .source_sha256 = kDigest,
                            .sample_rate = kRate,
                            .channels = 2,
                            .frames = kFrames,
                            .duration_seconds = static_cast<double>(kFrames) / kRate,
                            .evidence_scope = "scope",
                            .footsteps_path = stem_path("footsteps"),
                            .gunfire_path = stem_path("gunfire"),
                            .ambient_path = stem_path("ambient"),
                            .residual_path = stem_path("residual"),
                            .render_path = stem_path("mix")};
  }
  // The gains are in dB, for footsteps, gunfire and ambient in that order. The residual has no
  // gain of its own.
  EngineResult<std::string> remix(double f, double g, double a, std::optional<std::string> solo = std::nullopt,
                                  std::string_view model = kClapSepModelId) {
    return remix_separated_stems({platform().files, platform().directories}, platform().random,
                                 testing::kEngineDataFolder, result(model), f, g, a, cancel_, solo);
  }
  std::vector<float> rendered(const std::string& path) { return testing::read_sound(host_of(path)).samples; }
  // The derived folder's previews and temporaries.
  std::vector<std::string> previews() {
    std::vector<std::string> out;
    // A listing that fails gives an empty list, so a folder that cannot be listed counts as one
    // without previews. Directories are skipped, which keeps the job folder out of the comparison.
    auto listed = platform().directories.list(kDigestFolder);
    if (listed)
      for (const auto& e : *listed)
        if (!e.is_directory) out.push_back(e.name);
    // Sorted, so that comparisons do not depend on the order of the listing.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order matches stems_: index 1 is gunfire in both. The tests use one index for the file
  // name and its samples.
  static constexpr const char* kNames[4] = {"footsteps", "gunfire", "ambient", "residual"};
  std::vector<float> stems_[4];
  // Every remix gets this flag by reference, so once set it stays in force for the rest of the
  // test.
  std::atomic<bool> cancel_{false};
};

TEST_F(SeparationMixTest, TheIdentityMixIsTheStemsSummedInFloatOrderEvenAboveFullScale) {
  auto path = remix(0, 0, 0);
  ASSERT_TRUE(path) << shown(path.error());
  EXPECT_TRUE(path->starts_with(kDigestFolder + "\\preview-")) << *path;
  const auto out = rendered(*path);
  ASSERT_EQ(out.size(), kFrames * 2);
  float peak = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The comparison below is exact, and float addition rounds after each step. The expected value
    // must therefore be built in float and in this stem order; a double sum or another order could
    // differ in the last bit.
    float expected = 1.0f * stems_[0][i];
    expected += 1.0f * stems_[1][i];
    expected += 1.0f * stems_[2][i];
    expected += 1.0f * stems_[3][i];
    ASSERT_EQ(out[i], expected) << i;
    peak = std::max(peak, std::fabs(out[i]));
  }
  // Guards the premise of the test: were the stems made quieter, the loop would still pass but
  // would no longer show that an identity mix above 1.0 is accepted.
  EXPECT_GT(peak, 1.0f);
  EXPECT_EQ(previews().size(), 1u);
}

TEST_F(SeparationMixTest, GainsAreCheckedAtTheirInclusiveBounds) {
  // Quiet stems, so that every accepted gain also passes the peak rule.
  for (std::size_t s = 0; s < 4; ++s) {
    // At +12 dB, a factor of about 3.98, the scaled footsteps reach about 0.24 and the whole mix
    // about 0.29, far below full scale.
    for (float& v : stems_[s]) v *= 0.1f;
    stem(kNames[s], stems_[s]);
  }
  struct Case {
    double f, g, a;
    const char* code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Footsteps may go from -6 to 12 dB, the other two from -6 to 6. The refused values lie one
  // millionth outside a bound. NaN has a case of its own because it compares false with both
  // bounds, so a check for "below or above" alone would let it through.
  for (const Case& c : {Case{-6, 0, 0, ""}, Case{12, 0, 0, ""}, Case{0, 6, -6, ""}, Case{0, -6, 6, ""},
                        Case{12.000001, 0, 0, "invalid_gain"}, Case{-6.000001, 0, 0, "invalid_gain"},
                        Case{0, 6.000001, 0, "invalid_gain"}, Case{0, 0, -6.000001, "invalid_gain"},
                        Case{nan, 0, 0, "invalid_gain"}}) {
    SCOPED_TRACE(::testing::Message() << c.f << " " << c.g << " " << c.a);
    auto path = remix(c.f, c.g, c.a);
    // An empty code stands for an accepted gain.
    EXPECT_EQ(path ? "" : path.error().code, std::string(c.code));
  }
  // Solo names are matched with their case: "gunfire" names a stem, "Gunfire" does not.
  auto bad = remix(0, 0, 0, "Gunfire");
  ASSERT_FALSE(bad);
  EXPECT_EQ(shown(bad.error()), "invalid_solo: 估计声轨独听类型无效");
}

TEST_F(SeparationMixTest, AMixAboveFullScaleIsRefusedAndThePreviousBStays) {
  auto previous = remix(0, 0, 0);
  ASSERT_TRUE(previous);
  // The last footsteps sample is about 0.5995, and +12 dB takes it to about 2.39, past full scale
  // before the other stems are added.
  auto loud = remix(12, 0, 0);
  ASSERT_FALSE(loud);
  EXPECT_EQ(shown(loud.error()),
            "mix_peak: 调整后峰值超过 0 dBFS，拒绝可能截幅的 B 试听；请降低类别增益，原声 A 保留");
  // The extra 1 skips the backslash after the folder. Comparing the full list with this one name
  // shows both that the earlier preview survived and that the refused mix left no temporary beside
  // it.
  const std::string name = previous->substr(kDigestFolder.size() + 1);
  EXPECT_EQ(previews(), std::vector<std::string>{name});
  // A solo is the stem times its gain: the residual alone passes where the mix did not.
  auto solo = remix(0, 0, 0, "residual");
  ASSERT_TRUE(solo) << shown(solo.error());
  // At 0 dB the factor is exactly 1, so the output must equal the stem sample for sample.
  EXPECT_EQ(rendered(*solo), stems_[3]);
}

TEST_F(SeparationMixTest, TheFootstepsOnlyModelMixesTheSourcePcm) {
  std::vector<float> pcm(kFrames * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f);
  // This model's mix starts from the source PCM instead of the sum of the stems, and reads it from
  // this file beside them.
  stem("original-pcm", pcm);
  // Either a gain other than 0 or a solo is enough for the refusal, for gunfire and ambient alike.
  for (const auto& [g, a, solo] : {std::tuple{1.0, 0.0, std::optional<std::string>()},
                                   std::tuple{0.0, -1.0, std::optional<std::string>()},
                                   std::tuple{0.0, 0.0, std::optional<std::string>("ambient")},
                                   std::tuple{0.0, 0.0, std::optional<std::string>("gunfire")}}) {
    auto refused = remix(0, g, a, solo, kAudioSepModelId);
    ASSERT_FALSE(refused);
    EXPECT_EQ(shown(refused.error()),
              "category_unavailable: 此模型仅提取脚步；枪声与环境仍在残余中，不能独立调节");
  }
  auto residual = remix(0, 0, 0, "residual", kAudioSepModelId);
  ASSERT_TRUE(residual) << shown(residual.error());
  EXPECT_EQ(rendered(*residual), stems_[3]);
  auto louder = remix(-6, 0, 0, std::nullopt, kAudioSepModelId);
  ASSERT_TRUE(louder) << shown(louder.error());
  const auto out = rendered(*louder);
  // -6 dB is a factor of about 0.501, so the expected output loses about half of the footsteps.
  const float g0 = std::pow(10.0f, -6.0f / 20.0f);
  ASSERT_EQ(out.size(), pcm.size());
  // Only the change in the footsteps is added to the PCM: a footsteps sample of 0.4 shifts it by
  // about -0.2. Everything else in the source stays as it was.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pcm[i] + (g0 - 1.0f) * stems_[0][i]) << i;
  // At 0 dB the correction is zero, and the source must come back exactly.
  auto identity = remix(0, 0, 0, std::nullopt, kAudioSepModelId);
  ASSERT_TRUE(identity);
  EXPECT_EQ(rendered(*identity), pcm);
}

TEST_F(SeparationMixTest, StemsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  // An error with a colon is compared as the full text, a bare "derived_read" by its code alone.
  // An empty one selects the footsteps-only model, whose PCM file is absent here.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  };
  const std::string format = "derived_format: 估计声轨格式或长度不一致，拒绝截断重混";
  std::vector<float> nan_stem = stems_[2];
  // Sample 301 is the second channel of frame 150, well inside the stem, so looking at the first
  // frames alone would not find it.
  nan_stem[301] = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"16-bit", [&] { stem("gunfire", stems_[1], SF_FORMAT_PCM_16); }, format},
      {"a frame short", [&] { stem("residual", std::vector<float>(stems_[3].begin(), stems_[3].end() - 2)); }, format},
      {"mono", [&] { stem("ambient", std::vector<float>(kFrames, 0.0f), SF_FORMAT_FLOAT, 1); }, format},
      {"no footsteps pcm", [] {}, ""},
      {"ends early",
       [&] {
         // Eight bytes are one stereo float frame. The header still declares all 600 frames, so
         // the shortage shows only while reading; the stem that is a frame short declares 599 and
         // fails the format check instead.
         const std::string host = host_of(stem_path("ambient"));
         const std::string bytes = testing::read_host_file(host);
         testing::write_host_file(host, bytes.substr(0, bytes.size() - 8));
       },
       "derived_read: 声轨提前结束"},
      {"not finite", [&] { stem("ambient", nan_stem); }, "derived_read: 声轨包含非有限样本"},
      {"missing", [&] { (void)platform().files.delete_file(stem_path("footsteps")); }, "derived_read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores all four files, or the damage of one case would carry over and decide the next.
    write_stems();
    c.spoil();
    std::string_view model = kClapSepModelId;
    if (c.error.empty()) model = kAudioSepModelId;  // no "original-pcm.wav" beside the stems
    auto refused = remix(0, 0, 0, std::nullopt, model);
    ASSERT_FALSE(refused);
    if (c.error.empty() || c.error == "derived_read")
      EXPECT_EQ(refused.error().code, "derived_read") << shown(refused.error());
    else
      EXPECT_EQ(shown(refused.error()), c.error);
    EXPECT_EQ(previews(), std::vector<std::string>{});
  }
}

// Stems are read in blocks; the failure is still the first one sample order meets.
TEST_F(SeparationMixTest, TheFirstFailureInSampleOrderWinsAcrossBlocks) {
  struct Case {
    std::size_t loud, bad;  // a footsteps sample that +12 dB takes past full scale; a NaN in the ambient stem
    std::string error;
  };
  // The second pair puts the loud sample just after the NaN. The last two use neighbouring samples
  // on either side of index 4096, in both orders, so checking a whole range for one kind of
  // failure before the other would give the wrong error.
  for (const Case& c : {Case{5000, 9000, "mix_peak"}, Case{9001, 9000, "derived_read"},
                        Case{4095, 4096, "mix_peak"}, Case{4096, 4095, "derived_read"}}) {
    SCOPED_TRACE(c.loud);
    // The files are mono, so a sample index is also a frame index. At +12 dB the quiet samples add
    // up to about 0.07, while the single 0.5 becomes about 1.99, so only that sample can break the
    // peak rule.
    std::vector<float> quiet(10'000, 0.01f), loud = quiet, bad = quiet;
    loud[c.loud] = 0.5f;
    bad[c.bad] = std::numeric_limits<float>::quiet_NaN();
    stem("footsteps", loud, SF_FORMAT_FLOAT, 1);
    stem("gunfire", quiet, SF_FORMAT_FLOAT, 1);
    stem("ambient", bad, SF_FORMAT_FLOAT, 1);
    stem("residual", quiet, SF_FORMAT_FLOAT, 1);
    SeparationResult mono = result();
    // The description has to follow the mono files of 10,000 frames, or the format check would
    // refuse them first.
    mono.channels = 1;
    mono.frames = 10'000;
    auto refused = remix_separated_stems({platform().files, platform().directories}, platform().random,
                                         testing::kEngineDataFolder, mono, 12, 0, 0, cancel_, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.error) << shown(refused.error());
  }
}

// A sample that is not finite fails the mix in whatever stem it is, the ones a solo or
// the footsteps-only form leaves out of the output too, and before the peak rule.
TEST_F(SeparationMixTest, ASampleThatIsNotFiniteFailsEvenInAStemTheOutputLeavesOut) {
  const std::string stem_text = "derived_read: 声轨包含非有限样本";
  const std::string pcm_text = "derived_read: 原始 PCM 包含非有限样本";
  struct Case {
    const char* spoiled;  // the stem (or "original-pcm") with one sample not finite
    float value;
    std::string_view model;
    std::optional<std::string> solo;
    const std::string& error;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"gunfire", nan, kClapSepModelId, "residual", stem_text},
      {"footsteps", inf, kClapSepModelId, "ambient", stem_text},
      {"footsteps", inf, kClapSepModelId, std::nullopt, stem_text},
      {"ambient", -inf, kAudioSepModelId, std::nullopt, stem_text},
      {"residual", nan, kAudioSepModelId, std::nullopt, stem_text},
      {"original-pcm", nan, kAudioSepModelId, "residual", pcm_text},
      {"original-pcm", inf, kAudioSepModelId, std::nullopt, pcm_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spoiled) + " " + c.solo.value_or("mix"));
    write_stems();
    std::vector<float> pcm(kFrames * 2, 0.25f);
    // Written anew for each case, so the footsteps-only cases find a PCM file and none inherits a
    // spoiled one.
    stem("original-pcm", pcm);
    // Searching with a string_view compares the text of the names; comparing the char pointers
    // would not. The position found is the index into stems_.
    std::vector<float> spoiled = std::string_view(c.spoiled) == "original-pcm"
                                     ? pcm
                                     : stems_[std::find(std::begin(kNames), std::end(kNames),
                                                        std::string_view(c.spoiled)) -
                                              std::begin(kNames)];
    spoiled[777] = c.value;
    stem(c.spoiled, spoiled);
    auto refused = remix(0, 0, 0, c.solo, c.model);
    ASSERT_FALSE(refused);
    EXPECT_EQ(shown(refused.error()), c.error);
    EXPECT_EQ(previews(), std::vector<std::string>{});
  }
}

TEST_F(SeparationMixTest, ACancelledRemixLeavesNoFile) {
  // The flag is set before the call, so the mix must stop without leaving a preview or a
  // temporary.
  cancel_ = true;
  auto cancelled = remix(0, 0, 0);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(shown(cancelled.error()), "cancelled: 离线重混已取消");
  EXPECT_EQ(previews(), std::vector<std::string>{});
}

}  // namespace mix_test
}  // namespace kova::audio

// The derived-file and research component steps of the audio stand-in, run as its own
// process on the test's machine: each answer in its reply form.
#include "json/json.h"
#include "offline/semantic_pins.h"
#include "unit/audio/offline/offline_sim_test.h"

namespace kova::audio {
namespace derived_drive_test {

// Sends JSON scripts through drive_script to a separate process and compares its replies as
// compact JSON. Replies are matched to steps by position, so adding or moving a step shifts the
// indexes used in the checks. Input files are placed on the host first, and host_of turns an
// engine path into the host path where results are inspected. One script covers committing,
// remixing and component setup, mostly through refusals; the other covers range checks, band
// levels and a rendered preview.
class DerivedDriveTest : public testing::OfflineSimTest {};

TEST_F(DerivedDriveTest, CommitsRemixesAndConfiguresThroughTheStandIn) {
  const std::string job = std::string(testing::kEngineDataFolder) + "\\derived\\" + std::string(64, 'e') + "\\job";
  // Eighty frames at 8000 Hz last 0.01 s, which agrees with the frames, sample_rate and
  // duration_seconds in the result record below.
  for (const char* name : {"footsteps", "gunfire", "ambient", "residual"})
    testing::write_sound(host_of(job + "\\" + name + ".wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000,
                         std::vector<float>(80, 0.125f));
  // Different contents in target and temporary file show afterwards which of the two survived.
  testing::write_host_file(host_of(job + "\\a.wav"), "old");
  testing::write_host_file(host_of(job + "\\a.wav.partial"), "new");
  const auto path = [&](const std::string& name) { return json::Value(job + "\\" + name); };
  const json::Value result = json::Value::object({{"schema_version", 1u},
                                                  {"algorithm_version", "clapsep-sharedmask-v1"},
                                                  {"source_sha256", std::string(64, 'e')},
                                                  {"sample_rate", 8000u},
                                                  {"channels", 1u},
                                                  {"frames", 80u},
                                                  {"duration_seconds", 0.01},
                                                  {"category_controls_available", true},
                                                  {"evidence_scope", "scope"},
                                                  {"footsteps_path", path("footsteps.wav")},
                                                  {"gunfire_path", path("gunfire.wav")},
                                                  {"ambient_path", path("ambient.wav")},
                                                  {"residual_path", path("residual.wav")},
                                                  {"render_path", path("mix.wav")}});
  const json::Value commit = json::Value::object({{"op", "write_derived_stems"},
                                                  {"temps", json::Value::array({path("a.wav.partial")})},
                                                  {"targets", json::Value::array({path("a.wav")})}});
  const json::Value root(testing::kEngineDataFolder);
  // Order matters: the hold must be in place before the commit and is released only after it. It
  // shares reading alone, so the commit can't replace a.wav.
  const json::Value script = json::Value::array({
      json::Value::object({{"op", "hold"},
                           {"path", path("a.wav")},
                           {"access", json::Value::array({"read"})},
                           {"share", json::Value::array({"read"})}}),
      commit,
      json::Value::object({{"op", "release"}, {"path", path("a.wav")}}),
      json::Value::object({{"op", "remix_separated_stems"},
                           {"base", root},
                           {"result", result},
                           {"footsteps_db", 0},
                           {"gunfire_db", 0},
                           {"ambient_db", 7},
                           {"solo", nullptr}}),
      json::Value::object({{"op", "semantic_model_status"}, {"root", root}}),
      json::Value::object(
          {{"op", "configure_semantic_runtime"}, {"root", root}, {"directory", "C:\\Nowhere"}, {"trusted", false}}),
      json::Value::object({{"op", "verify_semantic_component"}, {"component", "relative"}}),
      json::Value::object({{"op", "decode_model_progress"}, {"text", R"({"stage":"separating","total_chunks":2})"}}),
  });
  const auto answers = drive_script(json::write_compact(script));
  // Hold and release get a reply too, so eight steps give eight answers. Stopping here on a
  // mismatch keeps the indexing below within range.
  ASSERT_TRUE(answers.is_array() && answers.size() == 8) << json::write_compact(answers);
  const auto at = [&](std::size_t i) { return json::write_compact(*answers.at(i)); };
  EXPECT_TRUE(at(1).starts_with(R"({"error":{"code":"io_error")")) << at(1);
  // A failed commit leaves the old target as it was and still removes the temporary file.
  EXPECT_EQ(testing::read_host_file(host_of(job + "\\a.wav")), "old");
  EXPECT_FALSE(testing::host_file_exists(host_of(job + "\\a.wav.partial")));
  // Only ambient_db is out of range: 7 is over its limit of 6, though it would be allowed for
  // footsteps.
  EXPECT_EQ(at(3), R"({"error":{"code":"invalid_gain","message":"脚步增益须为 -6..12 dB，其余类别 -6..6 dB"}})");
  // No directory has been configured when this step runs, so it reports null. The match ends with
  // the checkpoint hash, leaving later fields open.
  EXPECT_TRUE(at(4).starts_with(R"({"value":{"available":false,"directory":null,"engine":"clapsep-sharedmask-v1",)"
                                R"("model_sha256":")" +
                                std::string(kClapSepCheckpointSha256)))
      << at(4);
  // The test never creates C:\Nowhere, yet the reply is about consent, so trusted is judged before
  // the directory.
  EXPECT_EQ(at(5), R"({"error":{"code":"model_consent","message":"需要明确确认信任本地研究组件"}})");
  EXPECT_EQ(json::write_compact(*answers.at(6)->find("error")->find("code")), R"("unsafe_path")");
  // The input gives only stage and total_chunks; the reply fills in completed_chunks as 0 and
  // error as null.
  EXPECT_EQ(at(7), R"({"value":{"completed_chunks":0,"error":null,"stage":"separating","total_chunks":2}})");
}

TEST_F(DerivedDriveTest, MeasuresAndRendersTheAssistedPreviewThroughTheStandIn) {
  const std::string tone = sound("tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000,
                                 testing::sine(8000, 1, 8000, 1000, 1.0f));
  // Times may be written as 1.0 or as the integer 1, and the segment is given in its array form.
  const json::Value script = json::Value::array({
      json::Value::object({{"op", "check_segment_range"},
                           {"start_seconds", 1.0},
                           {"end_seconds", 1.00001},
                           {"frames", 96000u},
                           {"sample_rate", 48000u}}),
      json::Value::object({{"op", "check_segment_range"},
                           {"start_seconds", 0.5},
                           {"end_seconds", 1},
                           {"frames", 96000u},
                           {"sample_rate", 48000u}}),
      json::Value::object({{"op", "measure_segment_band_levels"},
                           {"path", tone},
                           {"segment", json::Value::array({0.25, 0.75})}}),
      json::Value::object({{"op", "render_assisted_preview"},
                           {"path", tone},
                           {"base", testing::kEngineDataFolder},
                           {"basic_dsp", json::Value::array({-3.0, json::Value::array(), true, -0.1})},
                           {"realtime_reference", nullptr}}),
  });
  const auto answers = drive_script(json::write_compact(script));
  ASSERT_TRUE(answers.is_array() && answers.size() == 4) << json::write_compact(answers);
  const auto at = [&](std::size_t i) { return json::write_compact(*answers.at(i)); };
  // 1.00001 s at 48 kHz is frame 48000.48, which rounds to 48000, the same as the start.
  EXPECT_EQ(at(0), R"({"error":{"code":"segment_range","message":"片段没有有效样本"}})");
  // 0.5 * 48000 is 24000 and 1 * 48000 is 48000.
  EXPECT_EQ(at(1), R"({"value":{"first":24000,"end":48000}})");
  const json::Value* levels = answers.at(2)->find("value");
  ASSERT_TRUE(levels) << at(2);
  // At 8 kHz nothing above 4000 Hz can be represented, and the two highest bands are reported as
  // missing.
  EXPECT_EQ(json::write_compact(*levels->find("available")), "[true,true,true,true,true,false,false]");
  // The tone is at full scale, so its band reads 20 * log10(0.7071), about -3 dB.
  EXPECT_NEAR(*levels->find("levels_dbfs")->at(3)->as_f64(), -3.0, 0.1);
  const json::Value* preview = answers.at(3)->find("value");
  ASSERT_TRUE(preview) << at(3);
  const auto out = testing::read_sound(host_of(*preview->find("path")->as_string()));
  ASSERT_EQ(out.samples.size(), 8000u);
  // With no filters and no reference, -3 dB multiplies each sample by about 0.708. A 1000 Hz tone
  // has 8 samples per period here, so an output shifted by even one frame would not match at index
  // 2.
  EXPECT_FLOAT_EQ(out.samples[2], testing::sine(8000, 1, 8000, 1000, 1.0f)[2] * std::pow(10.0f, -3.0f / 20.0f));
}

}  // namespace derived_drive_test
}  // namespace kova::audio

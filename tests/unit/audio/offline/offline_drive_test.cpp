// The offline steps of the audio stand-in, run as its own process on the test's
// machine: each answer in its reply form, and the machine's file-time op.
#include "core/text.h"
#include "json/json.h"
#include "storage/sha256.h"
#include "support/mode_runner.h"
#include "unit/audio/offline/offline_sim_test.h"

namespace kova::audio {
namespace {

// The steps run in another process on the same simulated machine, so a file placed by the test is
// visible to them and their changes can be read back here.
class OfflineDriveTest : public testing::OfflineSimTest {
 protected:
  json::Value drive(const std::string& script) { return drive_script(script); }
};

TEST_F(OfflineDriveTest, AnswersEveryOfflineStep) {
  auto samples = testing::silence(4000, 1);
  // The sign flips every 4 samples, which makes a 1 kHz square wave at 8 kHz. It lasts 60 samples
  // (7.5 ms) from frame 1100 in otherwise silent audio, so the analysis has one event to find.
  for (std::size_t i = 0; i < 60; ++i) samples[1100 + i] = (i / 4) % 2 ? -0.5f : 0.5f;
  sound("take.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples);
  const std::string digest =
      text::ascii_lower(storage::sha256_upper_hex(testing::read_host_file(host_of(source("take.wav")))));
  // This digest is over the raw floats, 4 bytes each, without the WAV header. It can match the
  // decoder's answer because a float source decodes to the same bits.
  const std::string samples_digest = text::ascii_lower(
      storage::sha256_upper_hex(std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * 4)));
  // Both strings are finished JSON literals, with their quotes and doubled backslashes, ready to
  // be pasted into the script.
  const std::string take = R"("C:\\Users\\Player\\Music\\take.wav")";
  const std::string dir = R"("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning")";
  // The order matters. The two analysis steps are the same: the first fills the cache and the
  // second must find it. The cache read then opens the file the first one wrote; its path is built
  // by dropping the closing quote of the folder literal and going on from there.
  const auto answers = drive(std::string("[") +
                             R"({"op": "decode_media", "path": )" + take + "}," +
                             R"({"op": "decode_for_separation", "path": )" + take + "}," +
                             R"({"op": "hash_source_file", "path": )" + take + R"(, "cancelled": true},)" +
                             R"({"op": "run_offline_analysis", "path": )" + take + ", \"data_dir\": " + dir + "}," +
                             R"({"op": "run_offline_analysis", "path": )" + take + ", \"data_dir\": " + dir + "}," +
                             R"({"op": "read_analysis_cache", "path": )" + dir.substr(0, dir.size() - 1) +
                             "\\\\analysis\\\\" + digest + R"(\\heuristic-candidate-v1.json", "digest": ")" + digest + "\"}," +
                             R"({"op": "sim", "request": {"op": "file_time", "path": )" + take +
                             R"(, "last_write": 132000000000000000}})" + "]");
  ASSERT_TRUE(answers.is_array() && answers.size() == 7) << json::write_compact(answers);
  const auto at = [&](std::size_t i) -> const json::Value& { return *answers.at(i); };
  const json::Value& summary = *at(0).find("value");
  EXPECT_EQ(*summary.find("source_sha256")->as_string(), digest);
  EXPECT_EQ(summary.find("frames")->as_u64(), 4000u);
  // The burst starts at frame 1100, in the fifth bin, so the first 256 frames are pure silence.
  EXPECT_EQ(json::write_compact(*summary.find("waveform")->at(0)),
            R"({"first_frame":0,"frames":256,"min":[0.0],"max":[0.0]})");
  EXPECT_EQ(json::write_compact(at(1)), R"({"value":{"sample_rate":8000,"channels":1,"frames":4000,"samples_sha256":")" +
                                            samples_digest + "\"}}");
  EXPECT_EQ(json::write_compact(at(2)), R"({"error":{"code":"cancelled","message":"离线分轨已取消"}})");
  const json::Value& fresh = *at(3).find("value");
  EXPECT_EQ(fresh.find("result")->find("cache_hit")->as_bool(), false);
  EXPECT_EQ(fresh.find("result")->find("events")->size(), 1u);
  const json::Value& progress = *fresh.find("progress");
  EXPECT_EQ(*progress.at(0)->find("state")->as_string(), "running");
  EXPECT_EQ(*progress.at(progress.size() - 1)->find("state")->as_string(), "complete");
  const json::Value& hit = *at(4).find("value");
  EXPECT_EQ(hit.find("result")->find("cache_hit")->as_bool(), true);
  // A cache hit reports progress once, already complete. The 0.5 seconds are 4000 frames at 8000
  // Hz.
  EXPECT_EQ(json::write_compact(*hit.find("progress")),
            R"([{"source_sha256":")" + digest +
                R"(","state":"complete","evidence_scope":"native_offline_analysis_cache","processed_seconds":0.5,)"
                R"("duration_seconds":0.5,"events_found":1,"progress":1.0}])");
  // Comparing the written JSON shows that the events come back from the cache file exactly as the
  // first run gave them.
  EXPECT_EQ(json::write_compact(*at(5).find("value")->find("events")),
            json::write_compact(*fresh.find("result")->find("events")));
  EXPECT_EQ(json::write_compact(at(6)), R"({"value":{"path":"C:\\Users\\Player\\Music\\take.wav","last_write":132000000000000000}})");
  // The time is read back through the test's own file layer, which proves that the other process
  // changed the shared machine and did not merely echo the request.
  auto read_back = platform().files.metadata(source("take.wav"));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->last_write_filetime, 132000000000000000u);
}

}  // namespace
}  // namespace kova::audio

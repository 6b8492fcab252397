// A recording killed at each of its renames or disk flushes, then a desktop start: a
// recording whose sound file was sealed is listed as one, with the sealed file's
// length, never as sound and metadata that disagree, and one killed after its
// checkpoint is playable up to that checkpoint.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova {
namespace {

constexpr const char* kSealLoad =
    R"({"op": "load_recording_storage_config", "config_dir": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", "installation_dir": "C:\\Program Files\\Kova"})";
constexpr const char* kSealList = R"({"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 50})";

class RecordingSealRestart : public testing::DriveRestartTest {
 protected:
  void SetUp() override {
    DriveRestartTest::SetUp();
    ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kSealLoad + R"(,
      {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
      {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\Rec"}, "expected_revision": 0}])")
                  .exit_code,
              0);
  }
  std::string listed() {
    auto driven = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kSealLoad + "," + kSealList + "]");
    EXPECT_EQ(driven.exit_code, 0);
    return driven.answers.at(1) ? json::write_compact(*driven.answers.at(1)) : "<none>";
  }
  // A 1.5-s recording killed at the n-th `operation` for n = 0, 1, ... until it
  // finishes: `killed` looks at each kill's leftovers, `restarted` at them after the
  // next desktop start.
  void kill_at_each(const std::string& operation, const std::function<void()>& killed,
                    const std::function<void(const std::string& crash)>& restarted) {
    constexpr const char* kRecord =
        R"([{"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 8000, "seconds": 2, "block_frames": 800, "packet_frames": 400, "stop": "user_stop", "stop_after_frames": 12000}])";
    for (int n = 0;; ++n) {
      ASSERT_LT(n, 24) << "the recording never finished";
      const std::string crash = "crash:" + operation + "@" + std::to_string(n);
      const auto run = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, kRecord, crash);
      if (run.exit_code == 0) return;
      ASSERT_EQ(run.exit_code, platform::sim::kCrashExitCode) << crash;
      killed();
      restart();
      restarted(crash);
    }
  }
  // The listed recordings that hold audio yet cannot be played: "frames" of each.
  std::vector<std::uint64_t> unplayable_with_audio() {
    std::vector<std::uint64_t> out;
    auto answer = json::parse(listed());
    const json::Value* page = answer ? answer->find("value") : nullptr;
    const json::Value* entries = page ? page->find("entries") : nullptr;
    if (!entries || !entries->as_array()) return {~0ull};
    for (const auto& e : *entries->as_array()) {
      const auto frames = e.find("frames")->as_u64().value_or(0);
      if (frames > 0 && e.find("playable")->as_bool() == false) out.push_back(frames);
    }
    return out;
  }
};

TEST_F(RecordingSealRestart, ARecordingSealedBeforeItsLastMetadataIsListedWhole) {
  bool disagreed = false;
  kill_at_each(
      "SetFileInformationByHandle", [&] { disagreed = disagreed || listed().find("recording_wav_mismatch") != std::string::npos; },
      [&](const std::string& crash) {
        const std::string after = listed();
        EXPECT_EQ(after.find("recording_wav_mismatch"), std::string::npos) << crash << ": " << after;
      });
  EXPECT_TRUE(disagreed) << "no crash point fell between the seal and its metadata";
  // Every recording of the sweep is listed (a finished one whole: 1.5 s at 8 kHz).
  const std::string page = listed();
  EXPECT_NE(page.find(R"("frames":12000)"), std::string::npos) << page;
}

// Killed at each disk flush (its one checkpoint at 1 s, then the seal): once the
// checkpoint's metadata is on the disk, the next start makes what it counts playable,
// whether the file was still partial or already renamed.
TEST_F(RecordingSealRestart, ARecordingKilledAfterItsCheckpointIsPlayableAfterTheNextStart) {
  bool partial_with_audio = false;
  kill_at_each(
      "FlushFileBuffers", [&] { partial_with_audio = partial_with_audio || !unplayable_with_audio().empty(); },
      [&](const std::string& crash) {
        EXPECT_EQ(unplayable_with_audio(), std::vector<std::uint64_t>()) << crash << ": " << listed();
      });
  EXPECT_TRUE(partial_with_audio) << "no crash point fell between the checkpoint and the rename";
  EXPECT_EQ(listed().find("recording_wav"), std::string::npos) << listed();
}

}  // namespace
}  // namespace kova

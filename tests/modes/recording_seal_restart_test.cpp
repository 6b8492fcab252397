// A recording killed at each of its metadata writes, the seal's last one among them,
// then a desktop start: a recording whose sound file was sealed is listed as one, with
// the sealed file's length, and never as sound and metadata that disagree.
#include <gtest/gtest.h>

#include <string>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova {
namespace {

constexpr const char* kSealLoad =
    R"({"op": "load_recording_storage_config", "config_dir": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", "installation_dir": "C:\\Program Files\\Kova"})";
constexpr const char* kSealList = R"({"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 50})";

class RecordingSealRestart : public testing::DriveRestartTest {
 protected:
  std::string listed() {
    auto driven = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kSealLoad + "," + kSealList + "]");
    EXPECT_EQ(driven.exit_code, 0);
    return driven.answers.at(1) ? json::write_compact(*driven.answers.at(1)) : "<none>";
  }
};

TEST_F(RecordingSealRestart, ARecordingSealedBeforeItsLastMetadataIsListedWhole) {
  ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kSealLoad + R"(,
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\Rec"}, "expected_revision": 0}])")
                .exit_code,
            0);
  constexpr const char* kSealRecord =
      R"([{"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 8000, "seconds": 2, "block_frames": 800, "packet_frames": 400, "stop": "user_stop", "stop_after_frames": 12000}])";
  bool disagreed = false;
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 12) << "the recording never finished";
    const std::string crash = "crash:MoveFileExW@" + std::to_string(n);
    const auto run = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, kSealRecord, crash);
    if (run.exit_code == 0) break;
    ASSERT_EQ(run.exit_code, platform::sim::kCrashExitCode) << crash;
    disagreed = disagreed || listed().find("recording_wav_mismatch") != std::string::npos;
    restart();
    const std::string after = listed();
    EXPECT_EQ(after.find("recording_wav_mismatch"), std::string::npos) << crash << ": " << after;
  }
  EXPECT_TRUE(disagreed) << "no crash point fell between the seal and its metadata";
  // Every recording of the sweep is listed (a finished one whole: 1.5 s at 8 kHz).
  const std::string page = listed();
  EXPECT_NE(page.find(R"("frames":12000)"), std::string::npos) << page;
}

}  // namespace
}  // namespace kova

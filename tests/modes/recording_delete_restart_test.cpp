// A recording delete killed at every one of its crash points, with the recording in two
// roots: what the delete left is finished by the next delete of the recording, or by
// the next start, and never stops a copy of the recordings to another root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

constexpr const char* kLoad =
    R"({"op": "load_recording_storage_config", "config_dir": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", "installation_dir": "C:\\Program Files\\Kova"})";

class RecordingDeleteRestart : public testing::DriveRestartTest {
 protected:
  json::Value audio(const std::string& steps, const std::string& crash = {}, int expected_exit = 0) {
    auto driven = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kLoad + "," + steps + "]", crash);
    EXPECT_EQ(driven.exit_code, expected_exit) << crash << " " << steps;
    return driven.answers;
  }
  static std::string answer(const json::Value& answers, std::size_t i) {
    return answers.at(i) ? json::write_compact(*answers.at(i)) : "<none>";
  }
  // The roots that still hold a folder of the recording.
  std::vector<std::string> holders(const std::string& id, std::uint64_t started) {
    return on_machine([&](platform::sim::SimHost& h) {
      std::vector<std::string> out;
      for (const char* root : {"D:\\A", "D:\\B", "D:\\C"})
        if (h.platform().files.metadata(std::string(root) + "\\recordings\\manual\\utc-day-" +
                                        std::to_string(started / 86'400'000) + "\\" + id))
          out.push_back(root);
      return out;
    });
  }
  std::string delete_step(const std::string& id, std::uint64_t started) {
    return R"({"op": "delete_tool_recording", "roots": ["D:\\B", "D:\\A", "D:\\C"], "id": ")" + id +
           R"(", "started_unix_ms": )" + std::to_string(started) + R"(, "confirmed": true})";
  }
};

TEST_F(RecordingDeleteRestart, AnInterruptedDeleteIsFinishedByTheNextDeleteOrTheNextStart) {
  audio(R"({"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\A"}, "expected_revision": 0},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\B"}, "expected_revision": 1})");
  std::vector<std::string> crash_points;
  for (int n = 0; n < 8; ++n) crash_points.push_back("crash:DeleteFileW@" + std::to_string(n));
  crash_points.push_back("crash:RemoveDirectoryW");
  crash_points.push_back("crash:RemoveDirectoryW@1");
  bool by_start = false;
  for (const auto& crash : crash_points) {
    const json::Value made = audio(R"({"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1},
      {"op": "copy_recordings_to_root", "root": "D:\\A", "target": "D:\\B"})");
    const json::Value* metadata = made.at(1) ? made.at(1)->find("value")->find("sealed")->find("metadata") : nullptr;
    ASSERT_TRUE(metadata) << answer(made, 1);
    const std::string id = *metadata->find("id")->as_string();
    const std::uint64_t started = *metadata->find("started_unix_ms")->as_u64();
    ASSERT_EQ(holders(id, started), (std::vector<std::string>{"D:\\A", "D:\\B"}));
    auto killed = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, std::string("[") + kLoad + "," + delete_step(id, started) + "]",
                        crash);
    if (killed.exit_code == 0) continue;  // the delete ended before this point
    ASSERT_EQ(killed.exit_code, platform::sim::kCrashExitCode) << crash;
    // A copy of every recording to another root passes what the delete left.
    const json::Value copied = audio(R"({"op": "copy_recordings_to_root", "root": "D:\\B", "target": "D:\\C"},
      {"op": "copy_recordings_to_root", "root": "D:\\A", "target": "D:\\C"})");
    EXPECT_TRUE(answer(copied, 1).starts_with(R"({"value":)")) << crash << " " << answer(copied, 1);
    EXPECT_TRUE(answer(copied, 2).starts_with(R"({"value":)")) << crash << " " << answer(copied, 2);
    if (by_start) restart();
    by_start = !by_start;
    const json::Value again = audio(delete_step(id, started));
    // Nothing of it left when the start finished the last remnant before any copy was whole.
    const std::string done = answer(again, 1);
    EXPECT_TRUE(done.starts_with(R"({"value":{"id":")" + id) ||
                done.starts_with(R"({"error":{"code":"recording_not_found")"))
        << crash << " " << done;
    EXPECT_EQ(holders(id, started), std::vector<std::string>()) << crash;
  }
}

}  // namespace
}  // namespace kova

// A copy of the recordings into a new root killed at its crash points: the next copy
// into that root removes the staging folder the killed one left, so however often a
// change of the storage location is cut short, the new root ends with the recordings
// and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

class RecordingCopyRestart : public testing::DriveRestartTest {
 protected:
  // Every entry of the root's day folders, "<day>\<name>".
  std::vector<std::string> day_entries(const std::string& root) {
    return on_machine([&](platform::sim::SimHost& h) {
      std::vector<std::string> out;
      const std::string manual = root + "\\recordings\\manual";
      auto days = h.platform().directories.list(manual);
      if (!days) return out;
      for (const auto& day : *days) {
        auto entries = h.platform().directories.list(manual + "\\" + day.name);
        if (!entries) continue;
        for (const auto& e : *entries) out.push_back(day.name + "\\" + e.name);
      }
      return out;
    });
  }
  static bool is_staging(const std::string& entry) { return entry.find("\\.copy-") != std::string::npos; }
};

TEST_F(RecordingCopyRestart, TheNextCopyIntoARootRemovesTheStagingAKilledCopyLeft) {
  auto made = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1},
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1}])");
  ASSERT_EQ(made.exit_code, 0);
  const auto originals = day_entries("D:\\A");
  ASSERT_EQ(originals.size(), 2u);
  const char* crash_points[] = {"crash:WriteFile@1", "crash:WriteFile@2", "crash:FlushFileBuffers",
                                "crash:FlushFileBuffers@2", "crash:MoveFileExW"};
  int n = 0;
  for (const char* crash : crash_points) {
    const std::string target = "D:\\B" + std::to_string(n);
    const std::string copy = R"([{"op": "copy_recordings_to_root", "root": "D:\\A", "target": "D:\\B)" +
                             std::to_string(n++) + R"("}])";
    // Killed inside a copy, which leaves its staging folder; then killed again at the
    // same point of the next copy.
    ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, copy, crash).exit_code, platform::sim::kCrashExitCode) << crash;
    const auto killed = day_entries(target);
    EXPECT_TRUE(std::any_of(killed.begin(), killed.end(), is_staging)) << crash;
    (void)drive(KOVA_AUDIO_DRIVE_EXECUTABLE, copy, crash);
    const auto copied = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, copy);
    ASSERT_EQ(copied.exit_code, 0) << crash;
    const std::string answer = copied.answers.at(0) ? json::write_compact(*copied.answers.at(0)) : "<none>";
    EXPECT_TRUE(answer.starts_with(R"({"value":)")) << crash << " " << answer;
    EXPECT_EQ(day_entries(target), originals) << crash;
  }
}

}  // namespace
}  // namespace kova

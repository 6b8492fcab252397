// A copy of the recordings into a new root killed at its crash points: the next copy
// into that root, or the next start of the desktop, removes the staging folder the
// killed one left, so however often a change of the storage location is cut short, the
// new root ends with the recordings and nothing else. A copy that still runs keeps its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "storage/process_identity.h"
#include "storage/temporary_sweep.h"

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
  static std::vector<std::string> staging_of(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), is_staging);
    return out;
  }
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

TEST_F(RecordingCopyRestart, TheNextStartRemovesTheStagingOfAKilledMoveAndKeepsThatOfARunningCopy) {
  const std::string load = R"({"op": "load_recording_storage_config", "config_dir": )"
                           R"("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", )"
                           R"("installation_dir": "C:\\Program Files\\Kova"})";
  const auto set = [&](const std::string& root, int revision, bool copy) {
    return R"({"op": "set_recording_storage", "location": {"kind": "custom", "root": ")" + root +
           R"("}, "expected_revision": )" + std::to_string(revision) + R"(, "copy_existing": )" +
           (copy ? "true" : "false") + "}";
  };
  // Roots the user chose once and left again: the library still knows them, and a move
  // back copies the recordings of D:\A into them.
  // Inside the copy of the first recording's files, after its flush, at the switch-over
  // of the first and while the second's files are created.
  const char* crash_points[] = {"crash:WriteFile@2", "crash:FlushFileBuffers@5", "crash:MoveFileExW@0",
                                "crash:CreateFileW@23"};
  std::string made = "[" + load + R"(, {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}})";
  int revision = 0;
  for (std::size_t n = 0; n < std::size(crash_points); ++n)
    made += ", " + set("D:\\\\B" + std::to_string(n), revision++, false);
  made += ", " + set("D:\\\\A", revision++, false) + R"(,
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1},
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1}])";
  const auto setup = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, made);
  ASSERT_EQ(setup.exit_code, 0);
  for (std::size_t i = 0; i < setup.answers.size(); ++i)
    ASSERT_TRUE(setup.answers.at(i)->find("value")) << json::write_compact(setup.answers);
  const auto originals = day_entries("D:\\A");
  ASSERT_EQ(originals.size(), 2u);
  const std::string day = originals.front().substr(0, originals.front().find('\\'));

  for (std::size_t n = 0; n < std::size(crash_points); ++n) {
    const std::string target = "D:\\B" + std::to_string(n);
    const auto killed = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, "[" + load + ", " + set("D:\\\\B" + std::to_string(n), revision, true) + "]",
                              crash_points[n]);
    ASSERT_EQ(killed.exit_code, platform::sim::kCrashExitCode) << crash_points[n];
    EXPECT_EQ(staging_of(day_entries(target)).size(), 1u) << crash_points[n];
  }
  // A copy into D:\B0 that a running program is making as the desktop starts.
  const std::string running = on_machine([&](platform::sim::SimHost& h) {
    const std::uint32_t pid = h.machine().start_process({0, 0, "kova.exe", "C:\\Kova\\kova.exe"});
    const storage::WriterIdentity writer{pid, storage::process_creation_time(h.platform().processes, pid).value_or(0)};
    const std::string name = storage::tagged_prefix(".copy-", writer) + "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string folder = "D:\\B0\\recordings\\manual\\" + day + "\\" + name;
    (void)h.platform().files.create_directory("D:\\B0\\recordings\\manual");
    (void)h.platform().files.create_directory("D:\\B0\\recordings\\manual\\" + day);
    EXPECT_TRUE(h.platform().files.create_directory(folder));
    EXPECT_TRUE(h.platform().files.write_whole(folder + "\\source.wav", "RIFF"));
    return day + "\\" + name;
  });
  restart();
  for (std::size_t n = 0; n < std::size(crash_points); ++n) {
    const std::string target = "D:\\B" + std::to_string(n);
    EXPECT_EQ(staging_of(day_entries(target)), n == 0 ? std::vector<std::string>{running} : std::vector<std::string>{})
        << crash_points[n];
    for (const auto& entry : day_entries(target))
      EXPECT_TRUE(entry == running || std::find(originals.begin(), originals.end(), entry) != originals.end()) << entry;
  }
  EXPECT_EQ(day_entries("D:\\A"), originals);
}

}  // namespace
}  // namespace kova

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
                                "crash:FlushFileBuffers@2", "crash:SetFileInformationByHandle"};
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
  // Inside the copy of the first recording's files, after its flush, at the switch-over
  // of the first and while the second's files are created; each into a root of its own.
  // D:\B0 to D:\B2 the user chose once and left again, so the library still knows them;
  // D:\C was never chosen, and the document learns of it only once the copy is done.
  const std::pair<const char*, std::string> moves[] = {{"crash:WriteFile@3", "D:\\B0"},
                                                       {"crash:FlushFileBuffers@6", "D:\\B1"},
                                                       {"crash:SetFileInformationByHandle@3", "D:\\B2"},
                                                       {"crash:WriteFile@4", "D:\\C"}};
  const auto json_text = [](const std::string& path) { return json::write_compact(json::Value(path)); };
  const auto set = [&](const std::string& root, int revision, bool copy) {
    return R"({"op": "set_recording_storage", "location": {"kind": "custom", "root": )" + json_text(root) +
           R"(}, "expected_revision": )" + std::to_string(revision) + R"(, "copy_existing": )" +
           (copy ? "true" : "false") + "}";
  };
  std::string made = "[" + load + R"(, {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}})";
  int revision = 0;
  for (const auto& [crash, root] : moves)
    if (root != "D:\\C") made += ", " + set(root, revision++, false);
  made += ", " + set("D:\\A", revision++, false) + R"(,
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1},
    {"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1}])";
  const auto setup = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, made);
  ASSERT_EQ(setup.exit_code, 0);
  for (std::size_t i = 0; i < setup.answers.size(); ++i)
    ASSERT_TRUE(setup.answers.at(i)->find("value")) << json::write_compact(setup.answers);
  const auto originals = day_entries("D:\\A");
  ASSERT_EQ(originals.size(), 2u);
  const std::string day = originals.front().substr(0, originals.front().find('\\'));

  for (const auto& [crash, root] : moves) {
    const auto killed = drive(KOVA_AUDIO_DRIVE_EXECUTABLE, "[" + load + ", " + set(root, revision, true) + "]", crash);
    ASSERT_EQ(killed.exit_code, platform::sim::kCrashExitCode) << crash;
    EXPECT_EQ(staging_of(day_entries(root)).size(), 1u) << crash;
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
  for (const auto& [crash, root] : moves) {
    const std::vector<std::string> kept = root == "D:\\B0" ? std::vector<std::string>{running} : std::vector<std::string>{};
    EXPECT_EQ(staging_of(day_entries(root)), kept) << crash;
    for (const auto& entry : day_entries(root))
      EXPECT_TRUE(entry == running || std::find(originals.begin(), originals.end(), entry) != originals.end()) << entry;
  }
  EXPECT_EQ(day_entries("D:\\A"), originals);
  // The notes of the killed changes went with their staging folders.
  on_machine([&](platform::sim::SimHost& h) {
    auto entries = h.platform().directories.list("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning");
    EXPECT_TRUE(entries);
    if (entries) {
      for (const auto& e : *entries) EXPECT_FALSE(e.name.starts_with(".recording-copy-")) << e.name;
    }
    return 0;
  });
}

}  // namespace
}  // namespace kova

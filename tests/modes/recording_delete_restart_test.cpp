// A recording delete killed at every one of its crash points, with the recording in two
// roots: what the delete left is finished by the next delete of the recording, or by
// the next start, and never stops a copy of the recordings to another root. A
// recording killed before its first metadata was written is offered for deletion.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modes/desktop_process.h"
#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

using testing::DesktopProcess;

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
  for (int n = 0; n < 8; ++n) crash_points.push_back("crash:SetFileInformationByHandle@" + std::to_string(n));
  crash_points.push_back("crash:RemoveDirectoryW");
  crash_points.push_back("crash:RemoveDirectoryW@1");
  bool by_start = false;
  int cut_short = 0;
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
    ++cut_short;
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
  EXPECT_GT(cut_short, 0) << "no crash point fell inside the delete";
}

// A recording killed at every step of its first metadata write, then a desktop start:
// every folder the library lists no entry for is offered for deletion, a copy of the
// recordings passes what the recording left, the delete command takes each folder
// away as offered, and then the library lists no issue and no such folder is left.
TEST_F(RecordingDeleteRestart, ARecordingKilledBeforeItsFirstMetadataIsOfferedForDeletion) {
  audio(R"({"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\A"}, "expected_revision": 0})");
  // The recording folders under D:\A, each with whether it holds "metadata.json".
  const auto folders = [&] {
    return on_machine([&](platform::sim::SimHost& h) {
      std::map<std::string, bool> out;
      platform::Platform& p = h.platform();
      const std::string manual = "D:\\A\\recordings\\manual";
      const std::vector<platform::DirectoryEntry> none;
      for (const auto& day : p.directories.list(manual).value_or(none))
        for (const auto& folder : p.directories.list(manual + "\\" + day.name).value_or(none)) {
          const std::string path = manual + "\\" + day.name + "\\" + folder.name;
          out[path] = p.files.metadata(path + "\\metadata.json").has_value();
        }
      return out;
    });
  };
  const auto count = [&](bool with_metadata) {
    std::size_t n = 0;
    for (const auto& [path, has_metadata] : folders()) n += has_metadata == with_metadata;
    return n;
  };
  int cut_off = 0;
  for (const char* op : {"NtCreateFile", "WriteFile", "FlushFileBuffers", "SetFileInformationByHandle"}) {
    for (int n = 0;; ++n) {
      ASSERT_LT(n, 16) << op;
      const std::string crash = std::string("crash:") + op + "@" + std::to_string(n);
      const std::size_t written_before = count(true);
      const auto killed = drive(KOVA_AUDIO_DRIVE_EXECUTABLE,
                                std::string("[") + kLoad +
                                    R"(,{"op": "record_synthetic", "root": "D:\\A", "sample_rate": 8000, "seconds": 1}])",
                                crash);
      if (killed.exit_code == 0) break;
      ASSERT_EQ(killed.exit_code, platform::sim::kCrashExitCode) << crash;
      if (count(true) > written_before) break;  // past the first metadata write
      if (count(false) == 0) continue;          // killed before the folder was made
      ++cut_off;

      DesktopProcess app(root_);
      ASSERT_TRUE(app.started()) << app.stderr_text();
      ASSERT_TRUE(testing::eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
      const json::Value copied = audio(R"({"op": "copy_recordings_to_root", "root": "D:\\A", "target": "D:\\C"})");
      EXPECT_TRUE(answer(copied, 1).starts_with(R"({"value":)")) << crash << " " << answer(copied, 1);
      const auto issues = [&] {
        const std::string page = app.invoke("audio_library_list", R"({"request":{"offset":0,"limit":100}})");
        auto parsed = json::parse(page.substr(page.find(' ') + 1));
        const json::Value* listed = parsed ? parsed->find("issues") : nullptr;
        EXPECT_TRUE(listed && listed->as_array()) << crash << " " << page;
        return listed && listed->as_array() ? *listed->as_array() : json::Array();
      };
      for (const json::Value& issue : issues()) {
        ASSERT_EQ(issue.find("deletable")->as_bool(), true) << crash << " " << json::write_compact(issue);
        const std::string removed = app.invoke(
            "audio_recording_delete", R"({"request":{"id":")" + *issue.find("recording_id")->as_string() +
                                          R"(","expected_created_unix_ms":)" +
                                          std::to_string(*issue.find("created_unix_ms")->as_u64()) +
                                          R"(,"confirmed":true}})");
        EXPECT_NE(removed.find(R"("deleted_copies":1)"), std::string::npos) << crash << " " << removed;
      }
      EXPECT_TRUE(issues().empty()) << crash;
      EXPECT_EQ(count(false), 0u) << crash;
    }
  }
  EXPECT_GT(cut_off, 0) << "no crash point fell inside the first metadata write";
}

}  // namespace
}  // namespace kova

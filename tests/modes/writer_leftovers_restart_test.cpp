// Writers killed at the machine's crash points leave their temporaries and probe files
// in every folder the program writes into; the next desktop start removes every one of
// them, wherever it lies, and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modes/drive_restart.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

constexpr const char* kAudioFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kAccountFolder = "C:\\Users\\Player\\AppData\\Roaming\\com.vendrel.brumel";
constexpr const char* kRecordingRoot = "D:\\Rec";

class WriterLeftoversRestart : public testing::DriveRestartTest {
 protected:
  // Every file under the machine folder whose name marks it as something written for
  // a while: a temporary, a probe or a staging file.
  std::set<std::string> leftovers(const std::string& machine_folder) {
    return on_machine([&](platform::sim::SimHost& h) {
      std::set<std::string> out;
      std::vector<std::string> folders{machine_folder};
      while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        auto entries = h.platform().directories.list(folder);
        if (!entries) continue;
        for (const auto& e : *entries) {
          const std::string path = folder + "\\" + e.name;
          if (e.is_directory)
            folders.push_back(path);
          else if (e.name.ends_with(".tmp") || e.name.starts_with(".tmp") || e.name.starts_with(".write-check"))
            out.insert(path);
        }
      }
      return out;
    });
  }
};

TEST_F(WriterLeftoversRestart, TheNextStartRemovesWhatKilledWritersLeftInEveryFolder) {
  const std::string load = std::string(R"({"op": "load_recording_storage_config", "config_dir": ")") +
                           R"(C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", )" +
                           R"("installation_dir": "C:\\Program Files\\Kova"})";
  ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, "[" + load + R"(,
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\Rec"}, "expected_revision": 0}])")
                .exit_code,
            0);
  ASSERT_EQ(drive(KOVA_ACCOUNT_DRIVE, R"([{"op":"save_credentials","account":"ann","password":"old secret"}])").exit_code,
            0);
  struct Killed {
    const char* program;
    std::string script;
    const char* crash;
    const char* folder;
  };
  const Killed killed[] = {
      // The root's write probe, between its write and its removal.
      {KOVA_AUDIO_DRIVE_EXECUTABLE, "[" + load + R"(, {"op": "current_recording_root"}])", "crash:FlushFileBuffers",
       kRecordingRoot},
      // An engine document's temporary, before its rename.
      {KOVA_AUDIO_DRIVE_EXECUTABLE,
       R"([{"op": "write_document_atomic", "path": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\presets\\p.json", "text": "{}"}])",
       "crash:SetFileInformationByHandle", kAudioFolder},
      // The credential file's staging, before it replaces the file.
      {KOVA_ACCOUNT_DRIVE, R"([{"op":"save_credentials","account":"bob","password":"new secret"}])",
       "crash:SetFileInformationByHandle", kAccountFolder},
  };
  for (const auto& k : killed) {
    ASSERT_EQ(drive(k.program, k.script, k.crash).exit_code, platform::sim::kCrashExitCode) << k.crash << " " << k.script;
    EXPECT_EQ(leftovers(k.folder).size(), 1u) << k.crash << " " << k.script;
  }
  restart();
  for (const auto& k : killed) EXPECT_EQ(leftovers(k.folder), std::set<std::string>()) << k.folder;
  // What the killed writers replaced is still there, the old credentials among it.
  on_machine([&](platform::sim::SimHost& h) {
    EXPECT_TRUE(h.platform().files.metadata(std::string(kAccountFolder) + "\\account-credentials.bin"));
    EXPECT_TRUE(h.platform().files.metadata(std::string(kAudioFolder) + "\\recording-storage.json"));
    return 0;
  });
}

// A change to a root no document names yet, killed inside the root's write probe: the
// next start finds the root through the note the change wrote before the probe, with
// or without a copy of the recordings, and removes the probe and the note.
TEST_F(WriterLeftoversRestart, TheNextStartRemovesTheProbeAKilledChangeLeftInItsNewRoot) {
  const std::string load = std::string(R"({"op": "load_recording_storage_config", "config_dir": ")") +
                           R"(C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", )" +
                           R"("installation_dir": "C:\\Program Files\\Kova"})";
  ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, "[" + load + R"(,
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}}])")
                .exit_code,
            0);
  // The first three writes and flushes of the process: the probe's are among them, and
  // none comes after the document's replacement.
  const char* crash_points[] = {"crash:WriteFile",        "crash:WriteFile@1",        "crash:WriteFile@2",
                                "crash:FlushFileBuffers", "crash:FlushFileBuffers@1", "crash:FlushFileBuffers@2"};
  std::vector<std::string> roots;
  for (bool copy : {false, true}) {
    bool probe_left = false;
    for (const char* crash : crash_points) {
      const std::string root = "D:\\New" + std::to_string(roots.size());
      roots.push_back(root);
      const std::string change = "[" + load + R"(, {"op": "set_recording_storage", "location": {"kind": "custom", )" +
                                 R"("root": )" + json::write_compact(json::Value(root)) +
                                 R"(}, "expected_revision": 0, "copy_existing": )" + (copy ? "true" : "false") + "}]";
      ASSERT_EQ(drive(KOVA_AUDIO_DRIVE_EXECUTABLE, change, crash).exit_code, platform::sim::kCrashExitCode) << crash;
      for (const auto& left : leftovers(root)) probe_left = probe_left || left.find("\\.write-check.") != std::string::npos;
    }
    EXPECT_TRUE(probe_left) << "no crash point fell inside the probe, copy " << copy;
  }
  restart();
  for (const auto& root : roots) EXPECT_EQ(leftovers(root), std::set<std::string>()) << root;
  on_machine([&](platform::sim::SimHost& h) {
    auto entries = h.platform().directories.list(kAudioFolder);
    EXPECT_TRUE(entries);
    if (entries) {
      for (const auto& e : *entries) EXPECT_FALSE(e.name.starts_with(".recording-copy-")) << e.name;
    }
    return 0;
  });
}

}  // namespace
}  // namespace kova

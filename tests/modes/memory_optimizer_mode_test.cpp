// The memory optimizer through a real desktop process on a machine with background
// programs: the settings save, a manual cleanup with its journals, the status that
// shows the stored report, and that report after a restart.
#include <gtest/gtest.h>

#include <csignal>

#include "games/memory/background_priority_journal.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/sim_host.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimHost;

// Two programs are placed on a scratch machine through a simulated host, which is closed before a
// desktop process opens the same folder. The desktop is driven through invoke, whose good answers
// are "200 " and a JSON body. Settings are saved before the cleanup runs, and the journals it
// leaves are read straight from the host folder. The compact text of the last report, kept in
// shown, is what a second process on that folder has to return.
constexpr const char* kSettings =
    R"({"mode":"expert_manual","backgroundMemoryPriorityEnabled":true,"autoCleanupEnabled":false,)"
    R"("autoCleanupThresholdPercent":THRESHOLD,"autoCleanupCommitThresholdPercent":85,"autoCleanupIntervalSeconds":30,)"
    R"("autoCleanupCooldownSeconds":180,"autoCleanupMinGameUptimeSeconds":45,"autoCleanupMaxDiskQueueLength":2.0,)"
    R"("autoCleanupMaxPageFaultsPerSecond":5000,"autoCleanupMaxDiskWriteBytesPerSecond":134217728})";

// THRESHOLD stands unquoted in the template and is 9 characters long, so "81" becomes the bare
// number in "autoCleanupThresholdPercent":81.
std::string settings(const std::string& threshold) {
  std::string body = kSettings;
  return body.replace(body.find("THRESHOLD"), 9, threshold);
}

// The status check does not stop the test: the text after the first four characters is parsed
// either way, and text that is not JSON becomes a default Value.
json::Value body_of(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("200 ")) << answer;
  return json::parse(answer.substr(4)).value_or(json::Value());
}

TEST(MemoryOptimizerDesktopTest, ACleanupIsStoredJournalledAndShownAfterARestart) {
  const std::string root = testing::make_scratch_folder("mo");
  std::string appdata;
  {
    auto host = SimHost::open({.root = root});
    ASSERT_TRUE(host);
    auto& files = (*host)->platform().files;
    ASSERT_TRUE(files.create_directory("C:\\Tools"));
    for (const char* name : {"notes.exe", "helper.exe"}) {
      const std::string image = std::string("C:\\Tools\\") + name;
      ASSERT_TRUE(files.write_whole(image, std::span<const char>("MZ", 2)));
      platform::sim::SimProcess p{.exe_name = name, .image_path = image, .memory_priority = 5};
      p.session_id = (*host)->machine().self_entry()->session_id;
      // 300 << 20 is 314572800 bytes, far above the floor of 8 << 20, which is 8388608, so there
      // is plenty to trim.
      p.working_set = {.bytes = 300 << 20, .full = 300 << 20, .floor = 8 << 20, .private_bytes = 300 << 20};
      (*host)->machine().start_process(std::move(p));
    }
    // Copied into a string because the host ends with this block, while the folder is needed until
    // the last journal is read.
    appdata = (*host)->appdata_folder() + "/Brumel/";
  }

  std::string shown;
  {
    testing::DesktopProcess app(root);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    // 81 is one above the upper bound and gets the range message; 256 below is refused with a
    // different one, as an argument.
    const std::string refused = app.invoke("memory_optimizer_save_settings", settings("81"));
    EXPECT_NE(refused.find("自动清理可用内存阈值必须在 5% 到 80% 之间"), std::string::npos) << refused;
    const std::string undecoded = app.invoke("memory_optimizer_save_settings", settings("256"));
    EXPECT_NE(undecoded.find("invalid args `autoCleanupThresholdPercent`"), std::string::npos) << undecoded;
    const auto saved = body_of(app.invoke("memory_optimizer_save_settings", settings("20")));
    // The request said expert_manual, so the answer is not a plain echo of what was sent.
    EXPECT_EQ(*saved.find("mode")->as_string(), "strong");
    EXPECT_TRUE(testing::host_file_exists(appdata + "memory-optimization.json"));

    const auto report = body_of(app.invoke("memory_optimizer_cleanup"));
    std::size_t trimmed = 0;
    for (const auto& target : *report.find("targets")->as_array()) {
      if (target.find("priority_applied")->as_bool() != true) continue;
      ++trimmed;
      const auto pid = *target.find("pid")->as_u64();
      const auto creation = *target.find("before")->find("creation_time")->as_u64();
      // Pid and creation time together name the file: pid 40 created at 900 has its journal in
      // 40-900.json.
      const auto journal = json::decode_text<games::memory::MemoryPriorityJournal>(testing::read_host_file(
          appdata + "memory-priority-journal/" + std::to_string(pid) + "-" + std::to_string(creation) + ".json"));
      ASSERT_TRUE(journal) << journal.error().message;
      EXPECT_EQ(journal->applied_priority, 1u);
    }
    // A lower bound, because other background processes may be trimmed besides the two placed
    // here.
    EXPECT_GE(trimmed, 2u);
    shown = json::write_compact(*body_of(app.invoke("memory_optimizer_status")).find("last_cleanup"));
    EXPECT_EQ(shown, json::write_compact(report));
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
  }
  testing::DesktopProcess again(root);
  ASSERT_TRUE(again.started()) << again.stderr_text();
  EXPECT_EQ(json::write_compact(*body_of(again.invoke("memory_optimizer_status")).find("last_cleanup")), shown);
  testing::remove_tree(root);
}

}  // namespace
}  // namespace kova

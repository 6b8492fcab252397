// The memory optimizer's status, settings and cleanup rows through the command
// table, on the default simulated machine with its background processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "games/memory/memory_cleanup_run.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

// The members of a valid save body without the outer braces. The helpers below edit this text
// directly, so "mode" has to stay first and followed by a comma, and no value may contain a comma
// or a closing brace.
constexpr const char* kValidSettings =
    R"("mode":"expert_manual","backgroundMemoryPriorityEnabled":true,"autoCleanupEnabled":true,)"
    R"("autoCleanupThresholdPercent":20,"autoCleanupCommitThresholdPercent":90,"autoCleanupIntervalSeconds":60,)"
    R"("autoCleanupCooldownSeconds":300,"autoCleanupMinGameUptimeSeconds":60,"autoCleanupMaxDiskQueueLength":1.5,)"
    R"("autoCleanupMaxPageFaultsPerSecond":4000,"autoCleanupMaxDiskWriteBytesPerSecond":67108864)";

// Fixture with an elevated process and two extra background programs. The tests go through the
// command table and then look at the stored documents, so they cover both the answer and what is
// kept on disk.
class MemoryOptimizerCommandsTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    host().security().set_elevated(true);
    // Two background programs a cleanup may trim.
    for (const char* name : {"notes.exe", "helper.exe"}) {
      // The file under root_ backs the C:\Tools path given to the process. A target whose
      // executable is missing is listed as ineligible and isn't measured.
      write_host_file(root_ + "/Tools/" + name, "MZ");
      platform::sim::SimProcess p{.exe_name = name, .image_path = std::string("C:\\Tools\\") + name,
                                  .memory_priority = 5};
      // Each program holds 200 MiB and can't be trimmed below 8 MiB, so a cleanup has up to 192
      // MiB to release from it.
      p.working_set = {.bytes = 200 << 20, .full = 200 << 20, .floor = 8 << 20, .private_bytes = 200 << 20};
      machine().start_process(std::move(p));
    }
  }
  // For commands that must succeed. A refusal fails the test with the command's name and answer,
  // while refusals that are expected go through invoke directly.
  json::Value answer_of(const std::string& command, const std::string& body = "{}") {
    const auto answer = invoke(command, body);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return json::parse(answer.json).value_or(json::Value());
  }
  std::string report_path() { return host().appdata_folder() + "/Brumel/memory-last-report.json"; }
  // Replaces one value in the text. For autoCleanupThresholdPercent and 81, it finds the quoted
  // key, cuts up to the next comma or brace and writes 81 in place of 20. The key must exist,
  // because substr throws when the search finds nothing.
  static std::string settings_with(const std::string& key, const std::string& value) {
    std::string body = std::string("{") + kValidSettings + "}";
    const auto at = body.find("\"" + key + "\":");
    const auto end = body.find_first_of(",}", at);
    return body.substr(0, at) + "\"" + key + "\":" + value + body.substr(end);
  }
  // Removes the first member together with its comma so the body remains valid JSON. It looks for
  // the exact text, so the mode must still be expert_manual.
  static std::string without_mode(std::string body) {
    const std::string mode = "\"mode\":\"expert_manual\",";
    return body.erase(body.find(mode), mode.size());
  }
};

TEST_F(MemoryOptimizerCommandsTest, WithoutDocumentsTheStatusShowsDefaultsAndTheCurrentTargets) {
  const auto status = answer_of("memory_optimizer_status");
  EXPECT_EQ(status.find("available")->as_bool(), true);
  EXPECT_TRUE(status.find("error")->is_null());
  EXPECT_TRUE(status.find("last_cleanup")->is_null());
  EXPECT_EQ(*status.find("settings")->find("mode")->as_string(), "strong");
  EXPECT_EQ(status.find("settings")->find("auto_cleanup_threshold_percent")->as_u64(), 18u);
  const auto count = status.find("selected_process_count")->as_u64();
  // Keeps the equalities below from passing on zero targets.
  EXPECT_GT(count, 0u);
  EXPECT_EQ(status.find("running_target_count")->as_u64(), count);
  EXPECT_EQ(status.find("targets")->as_array()->size(), count);
  EXPECT_EQ(status.find("auto_cleanup_running")->as_bool(), false);
  EXPECT_GT(status.find("system")->find("total_physical_bytes")->as_u64(), 0u);

  // A target whose file went away after it started is listed, unmeasured.
  std::filesystem::remove(root_ + "/Tools/helper.exe");
  // The same processes are still running, so the change in the second answer shows that
  // executables are looked up again for each status.
  const auto again = answer_of("memory_optimizer_status");
  std::vector<std::string> unmeasured;
  // Name, reason and size are joined into one string, so a single comparison proves that
  // helper.exe is the only ineligible target and that its size is given as 0.
  for (const auto& t : *again.find("targets")->as_array())
    if (t.find("eligible")->as_bool() == false)
      unmeasured.push_back(*t.find("process_name")->as_string() + " " + *t.find("reason")->as_string() + " " +
                           std::to_string(*t.find("working_set_bytes")->as_u64()));
  EXPECT_EQ(unmeasured, std::vector<std::string>{"helper.exe 目标可执行文件已不存在 0"});
}

// Programs started on the machine from outside run from files on its drive, so their
// rows are measured; one whose file is said to be gone is listed unmeasured.
TEST_F(MemoryOptimizerCommandsTest, ProgramsStartedFromOutsideAreMeasuredFromTheirFiles) {
  platform::sim::SimControl control(machine(), &faults());
  control.attach_drive(root_);
  // 209715200 bytes is 200 MiB and 8388608 is 8 MiB, the same sizes the fixture gives its own
  // programs.
  const std::string working_set =
      R"("memory_priority":5,"working_set":{"bytes":209715200,"full":209715200,"floor":8388608,"private_bytes":209715200})";
  for (const std::string& request :
       {R"({"op":"start","process":{"exe_name":"editor.exe","image_path":"C:\\Apps\\editor.exe",)" + working_set + "}}",
        R"({"op":"start","process":{"exe_name":"gone.exe","image_path":"C:\\Apps\\gone.exe",)" + working_set +
            R"(},"image_file":false})"})
    ASSERT_FALSE(platform::sim::is_control_error(control.handle(request))) << request;

  // Keyed by process name, so neither the order of the targets nor the other programs on the
  // machine affect the two checks.
  std::map<std::string, std::string> rows;
  for (const auto& t : *answer_of("memory_optimizer_status").find("targets")->as_array())
    rows[*t.find("process_name")->as_string()] =
        (t.find("eligible")->as_bool() == true ? std::string("measured ") : *t.find("reason")->as_string() + " ") +
        std::to_string(*t.find("working_set_bytes")->as_u64());
  EXPECT_EQ(rows["editor.exe"], "measured 209715200");
  EXPECT_EQ(rows["gone.exe"], "目标可执行文件已不存在 0");
}

TEST_F(MemoryOptimizerCommandsTest, SettingsOfAnotherSchemaGiveTheFallbackRecordWithTheAutomaticState) {
  {
    auto& automatic = services_->games_state.memory_auto;
    // The lock lives only in this block and is released before the status command runs, which
    // reports this same state.
    std::lock_guard held(automatic.lock);
    automatic.fields.last_skip = "等待游戏稳定运行";
  }
  write_host_file(host().appdata_folder() + "/Brumel/memory-optimization.json",
                  R"({"schema_version":2,"mode":"strong","background_memory_priority_enabled":true,"saved_at_unix_ms":1})");
  // Read before the call, so the fallback's saved_at can be checked as a fresh time. The stored
  // file says 1, which would fail the comparison.
  const auto called_at = clock_.unix_ms();
  const auto status = answer_of("memory_optimizer_status");
  EXPECT_EQ(status.find("available")->as_bool(), false);
  EXPECT_EQ(*status.find("error")->as_string(), "不支持的内存策略 schema_version 2");
  EXPECT_EQ(status.find("settings")->find("schema_version")->as_u64(), 1u);
  EXPECT_GE(status.find("settings")->find("saved_at_unix_ms")->as_u64(), called_at);
  EXPECT_TRUE(status.find("targets")->as_array()->empty());
  EXPECT_EQ(status.find("selected_process_count")->as_u64(), 0u);
  EXPECT_TRUE(status.find("last_cleanup")->is_null());
  EXPECT_GT(status.find("system")->find("total_physical_bytes")->as_u64(), 0u);
  // The skip reason lives in memory rather than in the settings document, so an unreadable
  // document must not hide it.
  EXPECT_EQ(*status.find("auto_cleanup_last_skip")->as_string(), "等待游戏稳定运行");
}

// Two kinds of refusal are told apart. 81 decodes but lies outside 5 to 80, so the range message
// answers. 256 doesn't decode for this key at all, so the argument message answers and the range
// check is never reached.
TEST_F(MemoryOptimizerCommandsTest, SavesDecodeEveryKeyBeforeTheRangesAreChecked) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {settings_with("autoCleanupThresholdPercent", "81"), "自动清理可用内存阈值必须在 5% 到 80% 之间"},
      {settings_with("autoCleanupThresholdPercent", "256"),
       "invalid args `autoCleanupThresholdPercent` for command `memory_optimizer_save_settings`: "},
      // A missing first key answers even though a later value is out of range.
      {without_mode(settings_with("autoCleanupThresholdPercent", "81")),
       "command memory_optimizer_save_settings missing required key mode"},
  };
  for (const auto& c : cases) {
    const auto answer = invoke("memory_optimizer_save_settings", c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    EXPECT_TRUE(answer.json.find(c.message) != std::string::npos) << answer.json;
  }
  // None of the refused saves may have created the settings file.
  EXPECT_FALSE(platform().files.metadata(host().appdata_folder() + "/Brumel/memory-optimization.json"));

  const auto saved = answer_of("memory_optimizer_save_settings", std::string("{") + kValidSettings + "}");
  // The body asked for expert_manual, yet the saved record says strong. The page has to use the
  // returned record rather than what it sent.
  EXPECT_EQ(*saved.find("mode")->as_string(), "strong");
  EXPECT_EQ(saved.find("auto_cleanup_max_disk_write_bytes_per_second")->as_u64(), 67108864u);
  const auto status = answer_of("memory_optimizer_status");
  // Comparing the compact text of both records covers every member and its order, so the status
  // must show exactly what the save returned.
  EXPECT_EQ(json::write_compact(*status.find("settings")), json::write_compact(saved));
}

TEST_F(MemoryOptimizerCommandsTest, ACleanupIsStoredAndShownReMarkedByTheNextStatus) {
  const auto report = answer_of("memory_optimizer_cleanup");
  EXPECT_EQ(report.find("automatic")->as_bool(), false);
  // The test needs at least one target, as it copies the first one below to build the failed
  // entry.
  ASSERT_GT(report.find("targets")->as_array()->size(), 0u);
  auto status = answer_of("memory_optimizer_status");
  EXPECT_EQ(json::write_compact(*status.find("last_cleanup")), json::write_compact(report));

  // A stored report in which steam.exe failed: re-marked in the answer, not in the file.
  auto stored = games::memory::read_memory_cleanup_report(platform().files.read_file(report_path()).value());
  ASSERT_TRUE(stored);
  auto steam = stored->targets.front();
  steam.process_name = " \\\\?\\STEAM.EXE ";
  steam.status = "failed";
  steam.cleanup_error = steam.error = "第 1 轮工作集裁剪失败: 拒绝访问。 (0x80070005)";
  steam.priority_error = "x";
  stored->targets.push_back(steam);
  // Recomputes the totals and outcome after the extra target, so the file holds a consistent
  // report. One failed target turns the outcome into "partial", which the next status then has to
  // undo in its answer.
  games::memory::settle_cleanup_totals(*stored);
  ASSERT_EQ(stored->outcome, "partial");
  write_host_file(report_path(), json::to_pretty(*stored));
  status = answer_of("memory_optimizer_status");
  const auto* shown = status.find("last_cleanup");
  // Without the protected target the totals and the outcome are those of the run.
  EXPECT_EQ(*shown->find("outcome")->as_string(), *report.find("outcome")->as_string());
  for (const char* key : {"working_set_released_bytes", "cleanup_completed_targets", "cleanup_failed_targets",
                          "cleanup_skipped_targets", "priority_warning_targets", "priority_notice_targets"})
    EXPECT_EQ(shown->find(key)->as_u64(), report.find(key)->as_u64()) << key;
  const auto& marked = shown->find("targets")->as_array()->back();
  EXPECT_EQ(marked.find("now_protected")->as_bool(), true);
  EXPECT_EQ(*marked.find("status")->as_string(), "protected");
  // A protected target keeps none of its old failure texts, including the "x" set as its priority
  // error.
  for (const char* key : {"priority_error", "cleanup_error", "error"}) EXPECT_TRUE(marked.find(key)->is_null()) << key;
  EXPECT_EQ(games::memory::read_memory_cleanup_report(platform().files.read_file(report_path()).value())->outcome,
            "partial");

  // A report cut off in the middle counts as no report: last_cleanup is null and the status
  // command still succeeds.
  write_host_file(report_path(), "{\"completed_at_unix_ms\":");
  EXPECT_TRUE(answer_of("memory_optimizer_status").find("last_cleanup")->is_null());
}

TEST_F(MemoryOptimizerCommandsTest, ACleanupWhileAnotherRunsIsRefused) {
  // Held until the test ends. The command has to refuse at once, because waiting for this lock
  // would never finish.
  std::lock_guard running(services_->games_state.memory_cleanup_lock);
  const auto answer = invoke("memory_optimizer_cleanup");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.find("内存清理正在进行，请等待当前清理完成。") != std::string::npos) << answer.json;
  // A refused cleanup must not leave a report behind.
  EXPECT_FALSE(platform().files.metadata(report_path()));
}

}  // namespace
}  // namespace kova::testing

// memory_optimizer_system_cache_cleanup through the command table: the memory lists
// of the machine are purged with privileges 5 and 13 on only for the run, every
// refused call is one entry of the report, and the token ends as it began.
#include <gtest/gtest.h>

#include <thread>

#include "app/command_inputs.h"
#include "games/library/game_library.h"
#include "games/memory/system_cache_cleanup.h"
#include "json/json.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;
constexpr const char* kCommand = "memory_optimizer_system_cache_cleanup";

// Fixture for the cleanup command. Each test takes a full picture of the token or the memory
// lists, sends one or more commands, and compares against a second picture. The checks therefore
// rest on the state of the simulated machine as well as on what the report claims.
class SystemCacheCommandTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    // Elevation is given to every test here, so a refused privilege in a test comes from a fault
    // that the test armed.
    host().security().set_elevated(true);
  }
  // Returns a copy of the complete privilege list. Comparing two of them with == covers every
  // privilege of the token, not only 5 and 13. The handle is closed before returning, and a list
  // that can't be read comes back empty.
  std::vector<platform::PrivilegeState> token() {
    auto& security = platform().security;
    auto handle = security.open_current_process_token(platform::kTokenQuery);
    EXPECT_TRUE(handle);
    auto held = security.token_privileges(*handle);
    static_cast<void>(security.close_token(*handle));
    return held.value_or(std::vector<platform::PrivilegeState>{});
  }
  // Another part of the program switches a privilege of the token on or off.
  void set_privilege(std::uint32_t privilege, bool enabled) {
    auto& libraries = platform().libraries;
    auto ntdll = libraries.load_library("ntdll.dll");
    ASSERT_TRUE(ntdll);
    auto rtl = libraries.get_proc_address(*ntdll, "RtlAdjustPrivilege");
    ASSERT_TRUE(rtl);
    // The last argument, false, selects the process token rather than a thread's token, which is
    // the one token() reads. Status 0 is success.
    EXPECT_EQ(platform().security.rtl_adjust_privilege(*rtl, privilege, enabled, false).status, 0u);
    // Pairs with the load above, so the helper adds nothing to the load count of ntdll.dll that
    // other tests expect to be 0.
    ASSERT_TRUE(libraries.free_library(*ntdll));
  }
  // The lists are worked out for a moment in time, so the clock is read first and handed to the
  // model. Two calls can differ merely because the clock moved between them.
  platform::sim::SimMemory lists() {
    const std::uint64_t now = clock_.precise_filetime();
    return machine().with_state([&](const MachineState& s) { return platform::sim::memory_now(s, now); });
  }
  // level_json is pasted in as raw JSON, so a plain level needs its own quotes. This also lets a
  // caller pass the object form, {"standby_only":null}.
  json::Value run(const std::string& level_json) {
    const auto answer = invoke(kCommand, "{\"level\":" + level_json + "}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json).value_or(json::Value());
  }
  // Keeps the order of the report, so comparing the result with a vector also checks the order in
  // which failures were recorded. A report without the key gives an empty list.
  static std::vector<std::string> errors_of(const json::Value& report) {
    std::vector<std::string> out;
    if (const auto* errors = report.find("errors"))
      for (const auto& e : *errors->as_array()) out.push_back(*e.as_string());
    return out;
  }
};

TEST_F(SystemCacheCommandTest, StandbyOnlyPurgesTheStandbyListsAndLeavesTheTokenAsItWas) {
  const auto before = token();
  // Without this guard the zero expected after the run would prove nothing, since the lists might
  // have been empty from the start.
  ASSERT_GT(lists().standby, 0u);
  const json::Value report = run("\"standby_only\"");
  EXPECT_EQ(lists().standby + lists().standby_low_priority, 0u);
  EXPECT_EQ(*report.find("level")->as_string(), "standby_only");
  const char* flags[] = {"system_working_sets_completed",        "file_cache_flush_completed",
                         "modified_flush_completed",             "standby_purge_completed",
                         "low_priority_standby_purge_completed", "registry_reconciliation_completed",
                         "physical_memory_combine_completed"};
  // Exactly one flag may be true. The low-priority flag stays false even though that list is empty
  // too: flags tell which steps ran, not which lists ended up empty.
  for (const char* flag : flags)
    EXPECT_EQ(report.find(flag)->as_bool(), std::string(flag) == "standby_purge_completed") << flag;
  EXPECT_EQ(errors_of(report), std::vector<std::string>{});
  EXPECT_EQ(*report.find("outcome")->as_string(), "completed");
  EXPECT_EQ(*report.find("warning")->as_string(), games::memory::kSystemCacheNotice);
  EXPECT_EQ(report.find("game_active")->as_bool(), false);
  EXPECT_EQ(report.find("completed_at_unix_ms")->as_u64(), clock_.unix_ms());
  // The report reads back as the record it was written from.
  auto record = json::decode_value<games::memory::SystemCacheCleanupReport>(report);
  ASSERT_TRUE(record) << record.error().message;
  // The delta is signed. If available memory went from 100 to 60 bytes, the subtraction and cast
  // must give -40 rather than a huge positive number.
  EXPECT_EQ(record->available_memory_delta_bytes,
            static_cast<std::int64_t>(record->after_system.available_physical_bytes -
                                      record->before_system.available_physical_bytes));
  EXPECT_EQ(token(), before);
}

// The outcome is "completed" when all steps of the level succeed, "partial" when some do and
// "failed" when none does. A refused privilege adds an error but doesn't count as a step: in the
// second row 13 is already on, so the purge works and the outcome stays "completed".
TEST_F(SystemCacheCommandTest, RefusedCallsAreEntriesAndOnlyTheLevelsStepsCountForTheOutcome) {
  struct Case {
    const char* level;
    // A fault is a call name, an optional :number that narrows it to one command or privilege, and
    // the status to return. A trailing @n lets n matching calls pass first. Two faults on the same
    // call are used up in turn, so the fourth row sees 0xC0000022 and then 0xC000000D.
    const char* faults;
    // State of privilege 13 before the run, which is also the state the run has to put back.
    bool profile_enabled_before;
    const char* outcome;
    std::vector<std::string> errors;
  } cases[] = {
      {"\"ultimate\"", "NtSetSystemInformation:155=0xC0000022", false, "partial",
       {"注册表缓存协调失败：系统缓存命令 155 被 Windows 拒绝：NTSTATUS 0xC0000022"}},
      {"{\"standby_only\":null}", "RtlAdjustPrivilege:13=0xC0000061", true, "completed",
       {"启用系统缓存权限 13 失败：NTSTATUS 0xC0000061"}},
      // Without privilege 13 Windows refuses the purge itself.
      {"\"standby_only\"", "RtlAdjustPrivilege:13=0xC0000061", false, "failed",
       {"启用系统缓存权限 13 失败：NTSTATUS 0xC0000061",
        "清理 Standby List 失败：系统缓存命令 80 被 Windows 拒绝：NTSTATUS 0xC0000061"}},
      {"\"modified_and_standby\"", "NtSetSystemInformation=0xC0000022,NtSetSystemInformation=0xC000000D", false,
       "failed",
       {"刷新 Modified List 失败：系统缓存命令 80 被 Windows 拒绝：NTSTATUS 0xC0000022",
        "清理 Standby List 失败：系统缓存命令 80 被 Windows 拒绝：NTSTATUS 0xC000000D"}},
      {"\"system_working_sets_modified_and_standby\"", "NtSetSystemInformation:80=0xC0000022@1", false, "partial",
       {"刷新 Modified List 失败：系统缓存命令 80 被 Windows 拒绝：NTSTATUS 0xC0000022"}},
      {"\"ultimate\"", "NtSetSystemInformation:81=0xC0000022,NtSetSystemInformation:130=0xC00000BB", false,
       "partial",
       {"刷新文件缓存失败：系统缓存命令 81 被 Windows 拒绝：NTSTATUS 0xC0000022",
        "物理页合并失败：系统缓存命令 130 被 Windows 拒绝：NTSTATUS 0xC00000BB"}},
  };
  for (const auto& c : cases) {
    // This must come before the snapshot, so that "as it was" includes the chosen state, and
    // before arming, because the helper itself calls RtlAdjustPrivilege and would use up a fault
    // meant for the run.
    set_privilege(13, c.profile_enabled_before);
    const auto before = token();
    faults().arm_from_text(c.faults);
    // With 80=0xC0000022@1, the working-set step passes as the first command 80, the modified
    // flush is refused as the second, and the standby purge passes as the third. That gives
    // "partial" with one error.
    const json::Value report = run(c.level);
    EXPECT_EQ(*report.find("outcome")->as_string(), c.outcome) << c.level << " " << c.faults;
    EXPECT_EQ(errors_of(report), c.errors) << c.level << " " << c.faults;
    EXPECT_EQ(token(), before) << c.faults;
    // A fault left over from this row could otherwise hit set_privilege in the next one.
    faults().clear();
  }
}

TEST_F(SystemCacheCommandTest, APrivilegeThatCannotBeRestoredIsReportedAndTheRunStillAnswers) {
  // The third call of the run is the restore of privilege 5.
  faults().arm_from_text("RtlAdjustPrivilege=0xC0000022@2");
  const json::Value report = run("\"standby_only\"");
  // The purge was done before the restore failed, so the failure shows up only among the errors
  // and doesn't lower the outcome.
  EXPECT_EQ(*report.find("outcome")->as_string(), "completed");
  EXPECT_EQ(errors_of(report), std::vector<std::string>{"恢复系统缓存权限 5 失败：NTSTATUS 0xC0000022"});
}

TEST_F(SystemCacheCommandTest, ALevelThatDoesNotReadIsRefusedBeforeAnythingRuns) {
  const auto before = token();
  const auto standby = lists().standby;
  struct Case {
    // The error is compared as a prefix, because the decoder may add its own detail after it.
    // Level names are case-sensitive: "Ultimate" is unknown although "ultimate" is a level.
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", app::input_text::missing_key(kCommand, "level")},
      {R"({"level":"Ultimate"})", "invalid args `level` for command `" + std::string(kCommand) + "`: unknown variant `Ultimate`"},
      {R"({"level":"everything"})", "invalid args `level` for command `" + std::string(kCommand) + "`: unknown variant"},
      {R"({"level":3})", "invalid args `level` for command `" + std::string(kCommand) + "`: "},
      {R"({"level":{"ultimate":1}})", "invalid args `level` for command `" + std::string(kCommand) + "`: "},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(kCommand, c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    // A refusal is itself a JSON string. Parsing it removes the escapes, so the plain message can
    // be compared.
    auto text = json::parse(answer.json);
    ASSERT_TRUE(text && text->as_string()) << answer.json;
    EXPECT_TRUE(text->as_string()->starts_with(c.error)) << *text->as_string();
  }
  EXPECT_EQ(lists().standby, standby);
  // A load count of 0 and unchanged standby lists show that the level is decoded before the run
  // touches the system.
  EXPECT_EQ(host().libraries().load_count("ntdll.dll"), 0);
  EXPECT_EQ(token(), before);
}

TEST_F(SystemCacheCommandTest, ARunWithoutItsSecondSnapshotOrItsEntryPointsIsAFailure) {
  // The caches are purged, but without the snapshot after there is no report.
  faults().fail_next("GetPerformanceInfo", platform::win32::kAccessDenied, 1);
  const auto after_failed = invoke(kCommand, R"({"level":"standby_only"})");
  EXPECT_FALSE(after_failed.ok);
  EXPECT_NE(after_failed.json.find("读取系统 Commit 信息失败: "), std::string::npos) << after_failed.json;
  // The failed answer undoes nothing: the standby list was already purged when the second snapshot
  // failed.
  EXPECT_EQ(lists().standby, 0u);

  // One lookup passes and the second fails, which is the one for RtlAdjustPrivilege named in the
  // message.
  faults().fail_next("GetProcAddress", platform::win32::kProcNotFound, 1);
  const auto missing = invoke(kCommand, R"({"level":"standby_only"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"系统缓存实验接口 RtlAdjustPrivilege 不可用\"");
  // The library has to be released on the failure path too.
  EXPECT_EQ(host().libraries().load_count("ntdll.dll"), 0);
}

TEST_F(SystemCacheCommandTest, ARunWhileALibraryGameRunsStillRunsEveryStepAndSaysSo) {
  auto context = games::games_context(platform(), services_->writer, services_->games_state);
  // The game is saved under the same path that the process below runs from, so the running process
  // can be recognised as a library game.
  ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1.exe", "g1", false}}));
  // The game pages back in while the run waits: less is available afterwards.
  platform::sim::SimProcess game{.exe_name = "G1.exe", .image_path = "C:\\Games\\g1.exe"};
  // The game holds 64 MiB of its 1024 MiB and regains 256 MiB per second from now on. The missing
  // 960 MiB would take 3.75 seconds, so it's still growing while the run waits.
  game.working_set = {.bytes = 64 << 20, .full = 1024 << 20, .regrowth_bytes_per_s = 256 << 20,
                      .since = clock_.precise_filetime()};
  machine().start_process(std::move(game));
  const json::Value report = run("\"standby_only\"");
  EXPECT_EQ(report.find("game_active")->as_bool(), true);
  EXPECT_EQ(*report.find("outcome")->as_string(), "completed");
  // Standby pages already count as available memory, so purging them doesn't make up for what the
  // game takes back, and the delta falls below zero.
  EXPECT_LT(*report.find("available_memory_delta_bytes")->as_i64(), 0);
}

TEST_F(SystemCacheCommandTest, TwoRunsAtOnceTakeTurnsAndLeaveTheTokenAsItWas) {
  const auto before = token();
  RecordingReply::Answer answers[2];
  // Each thread writes only its own slot, and both are joined before any assertion. An ASSERT that
  // returned earlier would destroy a joinable thread and end the test program.
  std::thread first([&] { answers[0] = invoke(kCommand, R"({"level":"ultimate"})"); });
  std::thread second([&] { answers[1] = invoke(kCommand, R"({"level":"modified_and_standby"})"); });
  first.join();
  second.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_NE(a.json.find("\"outcome\":\"completed\""), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("\"errors\":[]"), std::string::npos) << a.json;
  }
  // If the runs overlapped, one could take the privileges switched on by the other for the
  // original state and leave them on at the end.
  EXPECT_EQ(token(), before);
}

}  // namespace
}  // namespace kova::testing

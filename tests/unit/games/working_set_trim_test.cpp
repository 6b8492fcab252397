// Trimming the chosen targets on a machine whose working sets the test scripts call
// by call: when the rounds stop, how failures become report texts, and which
// targets are never touched.
#include <gtest/gtest.h>

#include "games/memory/background_priority_journal.h"
#include "games/memory/memory_settings.h"
#include "games/memory/working_set_trim.h"
#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimWindow;

using testing::kMiB;

class WorkingSetTrimTest : public testing::GamesTest {
 protected:
  // A process of `bytes` whose trims leave the scripted sets, one per call
  // (round 1 makes two calls: EmptyWorkingSet, then SetProcessWorkingSetSizeEx).
  MemoryCleanupCandidate start(const std::string& name, std::uint64_t bytes = 100 * kMiB,
                               std::vector<std::uint64_t> scripted = {}) {
    const std::string path = "C:\\Apps\\" + name;
    testing::write_host_file(root_ + "/Apps/" + name, "MZ");
    platform::sim::SimProcess p{.exe_name = name, .image_path = path, .memory_priority = 5};
    p.working_set = {.bytes = bytes, .full = bytes, .floor = 4 * kMiB, .private_bytes = bytes};
    p.working_set.scripted_trims = std::move(scripted);
    const std::uint32_t pid = machine().start_process(std::move(p));
    return {pid, name, path, storage::process_creation_time(platform().processes, pid).value()};
  }
  MemoryCleanupTargetReport trim(const MemoryCleanupCandidate& target) {
    return trim_target_working_sets(context(), target, settings_);
  }
  std::uint32_t level_of(std::uint32_t pid) {
    return machine().with_state(MachineArea::processes, [&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.memory_priority;
      return 0u;
    });
  }
  MemoryOptimizationSettings settings_;
};

TEST_F(WorkingSetTrimTest, RoundsStopAtASmallSetOrALittleGain) {
  const std::uint64_t m50 = 50 * kMiB;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> scripted;
    std::uint32_t rounds;
    std::uint64_t after;
  } cases[] = {
      {"down to 16 MiB after round 1", {20 * kMiB, 16 * kMiB}, 1, 16 * kMiB},
      {"one byte above 16 MiB", {20 * kMiB, 16 * kMiB + 1, 10 * kMiB}, 2, 10 * kMiB},
      {"round 2 frees 1 MiB less one byte", {m50, m50, m50 - 1048575}, 2, m50 - 1048575},
      {"round 2 frees exactly 1 MiB", {m50, m50, m50 - 1048576, 30 * kMiB}, 3, 30 * kMiB},
      {"the set grew back in round 2", {m50, m50, 60 * kMiB}, 2, 60 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = start("app.exe", 100 * kMiB, c.scripted);
    const auto before_clock = clock_.monotonic_ns();
    const auto report = trim(target);
    EXPECT_EQ(report.status, "cleaned");
    EXPECT_EQ(report.cleanup_rounds, c.rounds);
    ASSERT_TRUE(report.before && report.after);
    EXPECT_EQ(report.after->working_set_bytes, c.after);
    EXPECT_EQ(report.working_set_released_bytes, 100 * kMiB - std::min(c.after, 100 * kMiB));
    EXPECT_EQ(report.cleanup_error, std::nullopt);
    EXPECT_EQ(report.cleanup_warning, std::nullopt);
    EXPECT_TRUE(report.priority_applied);
    EXPECT_EQ(level_of(target.pid), 1u);
    // A pause after each measured round and before the last measurement, on the machine clock.
    const std::uint64_t pauses = std::min<std::uint32_t>(c.rounds, 2) + 1;
    EXPECT_EQ(clock_.monotonic_ns() - before_clock, pauses * 25'000'000);
    machine().exit_process(target.pid);
  }
}

TEST_F(WorkingSetTrimTest, FailuresBecomeTextsOfTheReport) {
  const std::string denied = "拒绝访问。 (0x80070005)";
  struct Case {
    const char* name;
    const char* faults;
    std::vector<std::uint64_t> scripted;
    const char* status;
    std::optional<std::string> cleanup_error;
    std::optional<std::string> cleanup_warning;
    bool before, after;
  } cases[] = {
      {"every call fails", "EmptyWorkingSet=5,EmptyWorkingSet=5,EmptyWorkingSet=5,SetProcessWorkingSetSizeEx=5",
       {}, "failed", "第 1 轮工作集裁剪失败: " + denied + "；第 2 轮工作集裁剪失败: " + denied, std::nullopt, true,
       true},
      {"only the supplementary call works", "EmptyWorkingSet=5,EmptyWorkingSet=5,EmptyWorkingSet=5",
       {16 * kMiB}, "cleaned", std::nullopt, std::nullopt, true, true},
      {"the supplementary call fails", "SetProcessWorkingSetSizeEx=5", {20 * kMiB, 16 * kMiB}, "cleaned",
       std::nullopt, "补充工作集裁剪未完成: " + denied, true, true},
      {"the first measurement fails", "GetProcessMemoryInfo=5", {16 * kMiB, 16 * kMiB}, "cleaned", std::nullopt,
       "读取 app.exe 内存指标失败: " + denied, false, true},
      {"the last measurement fails", "GetProcessMemoryInfo=5@2,SetProcessWorkingSetSizeEx=5",
       {16 * kMiB}, "cleaned", std::nullopt,
       "补充工作集裁剪未完成: " + denied + "；读取 app.exe 内存指标失败: " + denied, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = start("app.exe", 100 * kMiB, c.scripted);
    faults().clear();
    faults().arm_from_text(c.faults);
    const auto report = trim(target);
    faults().clear();
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.cleanup_error, c.cleanup_error);
    EXPECT_EQ(report.error, c.cleanup_error);
    EXPECT_EQ(report.cleanup_warning, c.cleanup_warning);
    EXPECT_EQ(report.before.has_value(), c.before);
    EXPECT_EQ(report.after.has_value(), c.after);
    if (!c.before || !c.after) {
      EXPECT_EQ(report.working_set_released_bytes, 0u);
    }
    machine().exit_process(target.pid);
  }
}

TEST_F(WorkingSetTrimTest, ThePriorityStepAddsANoticeButARefusalLeavesNoTrace) {
  const auto refused = start("refused.exe", 100 * kMiB, {16 * kMiB});
  faults().fail_next("SetProcessInformation", platform::win32::kAccessDenied);
  auto report = trim(refused);
  EXPECT_EQ(report.status, "cleaned");
  EXPECT_FALSE(report.priority_applied);
  EXPECT_EQ(report.priority_error, std::nullopt);

  const auto overtaken = start("overtaken.exe", 100 * kMiB, {16 * kMiB});
  faults().arm_from_text("MemoryPriorityOvertaken=3");
  report = trim(overtaken);
  EXPECT_EQ(report.status, "cleaned_with_notice");
  EXPECT_EQ(report.priority_error,
            "后台内存优先级写入未完成，已保留原值：设置 overtaken.exe 内存优先级后回读不一致：期望 1，实际 3");

  // Another program set its own level after ours: noticed, not overridden.
  const auto owned = start("owned.exe", 100 * kMiB, {16 * kMiB, 16 * kMiB});
  ASSERT_TRUE(trim(owned).priority_applied);
  machine().mutate(MachineArea::processes, [&](MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == owned.pid) p.memory_priority = 4;
  });
  report = trim(owned);
  EXPECT_EQ(report.status, "cleaned_with_notice");
  EXPECT_EQ(report.priority_notice, kExternalOwnerNotice);
  EXPECT_EQ(level_of(owned.pid), 4u);

  settings_.background_memory_priority_enabled = false;
  const auto kept = start("kept.exe", 100 * kMiB, {16 * kMiB});
  EXPECT_FALSE(trim(kept).priority_applied);
  EXPECT_EQ(level_of(kept.pid), 5u);
}

TEST_F(WorkingSetTrimTest, TargetsThatCannotBeTrimmedSafelyAreSkippedUntouched) {
  const auto shown = start("notes.exe", 100 * kMiB, {16 * kMiB, 16 * kMiB});
  const auto browser = start("chrome.exe", 100 * kMiB, {16 * kMiB, 16 * kMiB});
  const auto front = start("front.exe", 100 * kMiB, {16 * kMiB, 16 * kMiB});
  const auto gone = start("gone.exe");
  auto reused = start("reused.exe");
  const auto plain = start("plain.exe", 100 * kMiB, {16 * kMiB, 16 * kMiB});
  machine().add_window(SimWindow{.pid = shown.pid, .visible = true});
  machine().add_window(SimWindow{.pid = browser.pid, .visible = true});
  machine().set_foreground_window(machine().add_window(SimWindow{.pid = front.pid, .visible = true}));
  machine().exit_process(gone.pid);
  reused.creation_time += 1;  // the pid names a later instance than the selected one

  std::vector<MeasuredCleanupCandidate> targets;
  for (const auto& t : {shown, browser, front, gone, reused, plain}) targets.push_back({100 * kMiB, false, t});
  const auto reports = trim_targets_in_turn(context(), std::move(targets), settings_);
  ASSERT_EQ(reports.size(), 6u);
  std::vector<std::string> seen;
  for (const auto& r : reports)
    seen.push_back(r.process_name + " " + r.status + " " + r.cleanup_warning.value_or("-") + " " +
                   r.error.value_or("-"));
  const std::string window = kTargetBecameInteractive;
  const auto gone_text = [](std::uint32_t pid) { return "PID " + std::to_string(pid) + " 在扫描后已退出或参数已失效，已跳过"; };
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "notes.exe skipped " + window + " -",
                      "chrome.exe cleaned - -",
                      "front.exe skipped " + window + " -",
                      "gone.exe skipped " + gone_text(gone.pid) + " " + gone_text(gone.pid),
                      "reused.exe skipped " + gone_text(reused.pid) + " " + gone_text(reused.pid),
                      "plain.exe cleaned - -",
                  }));
  for (const auto& r : reports) {
    if (r.status != "skipped") continue;
    EXPECT_EQ(r.cleanup_rounds, 0u);
    EXPECT_FALSE(r.before || r.after || r.priority_applied);
  }
  // Neither the skipped nor the reused instance was lowered or journalled.
  EXPECT_EQ(level_of(reused.pid), 5u);
  EXPECT_EQ(level_of(front.pid), 5u);
  EXPECT_FALSE(platform().files.metadata(memory_priority_journal_path(context(), reused.pid, reused.creation_time).value()));
  EXPECT_EQ(lower_background_memory_priority(context(), reused.pid, reused.process_name, reused.creation_time,
                                             reused.exe_path),
            (MemoryPriorityOutcome{MemoryPriorityOutcome::Kind::failed, "内存优先级事务身份校验失败"}));
}

TEST_F(WorkingSetTrimTest, TrimmedPagesLeaveForTheListsAndFaultBack) {
  auto target = start("app.exe");
  machine().mutate(MachineArea::memory, [](MachineState& s) { s.memory.dirty_share = 0; });
  machine().mutate(MachineArea::processes, [&](MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == target.pid) p.working_set.regrowth_bytes_per_s = 40.0 * kMiB;
  });
  const auto standby = [&] { return machine().with_state([](const MachineState& s) { return s.memory.standby; }); };
  const auto before = standby();
  const auto report = trim(target);
  ASSERT_TRUE(report.after);
  // Trimmed to its 4 MiB floor (the 96 MiB go to standby), the process faults 1 MiB
  // back in each 25 ms pause (after round 1, before the last measurement).
  EXPECT_EQ(report.cleanup_rounds, 1u);
  EXPECT_EQ(report.after->working_set_bytes, 6 * kMiB);
  EXPECT_EQ(report.working_set_released_bytes, 94 * kMiB);
  EXPECT_EQ(report.after->page_fault_count - report.before->page_fault_count, 2 * 256u);
  EXPECT_EQ(standby() - before, 96 * kMiB);
}

}  // namespace
}  // namespace kova::games::memory

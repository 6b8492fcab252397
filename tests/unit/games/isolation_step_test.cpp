// The background isolation step of the governor tick on the simulated machine, with
// the real hard isolation underneath: what it isolates per tick, what it restores and
// when, how a failed restore blocks new writes, and what the rule commands and the
// exit restore do to the isolated processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "games/background/background_commands.h"
#include "games/background/isolation_step.h"
#include "games/governor/background_documents.h"
#include "games/library/game_library.h"
#include "games/policy/game_policy_commands.h"
#include "games/policy/policy_store.h"
#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games::background {
namespace {

using Ids = std::vector<std::uint32_t>;
using governor::BackgroundRule;

// Bit n of a mask stands for CPU Set 256 + n, so sixteen processors make 0xFFFF, and CPU Sets 264
// to 271 are bits 8 to 15, which is 0xFF00. mask_of also answers 0xFFFF for a process without an
// affinity mask, so an untouched process and a fully restored one read the same.
constexpr std::uint64_t kEveryProcessor = 0xFFFF;
constexpr std::uint64_t kOffTheGame = 0xFF00;     // CPU Sets 264-271 while the game has 256-263
constexpr std::uint64_t kOffTheNewPlan = 0xFFF0;  // 260-271 once it keeps 256-259
constexpr std::uint32_t kAccessDeniedError = 5;

// The tests drive the step by hand: the helpers change the simulated machine and the lists held
// here, and tick() hands the result to apply_background_isolation. The step is told of running
// games through games_ and of automatic candidates through observed_, so a test must keep both in
// line with the machine.
class IsolationStepTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    // The id alpha ties together the library entry, the saved policy and the instance that
    // start_game puts in games_. With 256 to 263 given to the game, the upper eight processors are
    // left for the background, which is the mask kOffTheGame.
    ASSERT_TRUE(save_game_library(context(), {game("alpha")}));
    save_plan({256, 257, 258, 259, 260, 261, 262, 263});
  }
  void save_plan(Ids ids) {
    auto policy = default_runtime_policy(context(), "alpha");
    policy.cpu_set_ids = std::move(ids);
    ASSERT_TRUE(game_policy_save(context(), policy));
  }
  // The clock moves 10 ms after the creation time is taken, so processes started one after another
  // get different creation times. Isolated instances are keyed by creation time and pid together,
  // not by pid alone.
  std::uint32_t start(const std::string& name, Ids cpu_sets = {}) {
    platform::sim::SimProcess process;
    process.exe_name = name;
    process.default_cpu_sets = std::move(cpu_sets);
    process.image_path = "C:\\Tools\\" + name;
    process.creation_filetime = clock_.precise_filetime();
    clock_.advance(std::chrono::milliseconds(10));
    return machine().start_process(process);
  }
  void start_game() {
    platform::sim::SimProcess process;
    process.exe_name = "alpha.exe";
    process.image_path = "C:\\Games\\alpha\\alpha.exe";
    process.creation_filetime = clock_.precise_filetime();
    game_pid_ = machine().start_process(process);
    games_ = {{"alpha", "alpha.exe", created(game_pid_), game_pid_}};
  }
  // Both halves are needed: the exit takes the process off the machine, and the empty set tells
  // the next tick that no game is active.
  void end_game() {
    machine().exit_process(game_pid_);
    games_.clear();
  }
  std::uint64_t created(std::uint32_t pid) {
    auto at = storage::process_creation_time(platform().processes, pid);
    return at ? *at : 0;
  }
  // An entry with an exit time is passed over, so a pid without a live process answers an empty
  // list, just as a live process without default CPU Sets does.
  Ids cpu_sets_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) return p.default_cpu_sets;
      return Ids{};
    });
  }
  // A pid without a live process answers 0, which equals none of the masks expected in these
  // tests, so a process that has gone cannot pass for an isolated or a restored one.
  std::uint64_t mask_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) return p.affinity_mask.value_or(kEveryProcessor);
      return std::uint64_t{0};
    });
  }
  // Saving a selection also sets the automatic mode, and the default here turns it off. A test
  // that wants rules and automatic picks side by side has to pass true.
  void select(std::vector<std::string> names, bool automatic = false) {
    std::vector<BackgroundRule> rules;
    for (auto& n : names) rules.push_back({n, governor::kActionIsolateOnly});
    auto saved = background_selection_save(context(), automatic, rules);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // The entry stays in observed_ over later ticks until the test clears the list, so the process
  // remains a candidate even when its window comes to the foreground.
  void observe(std::uint32_t pid, const std::string& name) {
    observed_.push_back({name, created(pid), pid});
  }

  // Time moves two seconds before the step runs, and the process list is read afresh, so exits and
  // starts since the last tick are seen. Tests about intervals must count these two seconds.
  BackgroundStatus tick() {
    clock_.advance(std::chrono::seconds(2));
    const auto processes = storage::list_processes(platform().processes);
    return apply_background_isolation(context(), {processes, games_, observed_});
  }
  BackgroundRuntimeState& state() { return state_.background.state; }

  std::uint32_t game_pid_ = 0;
  std::set<GameInstance> games_;
  std::vector<governor::ObservedProcess> observed_;
};

TEST_F(IsolationStepTest, SelectedProcessesMoveOffTheGameAndBackWhenItEnds) {
  // The process is started as Chatter.exe and selected as chatter.exe, so the isolation expected
  // below also shows that rules match names without regard to case.
  const std::uint32_t chatter = start("Chatter.exe");
  select({"chatter.exe"});
  start_game();
  auto first = tick();
  // The text after << is evaluated only when the expectation fails, so front() is not called on
  // the empty vector of a good tick.
  EXPECT_TRUE(first.errors.empty()) << first.errors.front();
  EXPECT_EQ(mask_of(chatter), kOffTheGame);
  EXPECT_EQ(first.management_mode, "explicit_rules");
  EXPECT_EQ(first.applied_instances, 1u);
  EXPECT_EQ(first.history_tuning_events, 1u);
  EXPECT_NE(testing::read_host_file(data_file("background-history.json"))
                .find("\"successful_tuning_events\": 1"),
            std::string::npos);

  auto steady = tick();
  EXPECT_EQ(steady.applied_instances, 1u);
  EXPECT_EQ(steady.history_tuning_events, 1u) << "an isolation in place is no new write";
  // Clearing the history while the isolation is in place brings the count to 0, and the next tick
  // leaves it there: the count follows writes, not the processes that are isolated at the moment.
  ASSERT_TRUE(background_history_clear(context()));
  EXPECT_EQ(tick().history_tuning_events, 0u);

  end_game();
  auto after = tick();
  EXPECT_FALSE(after.game_active);
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  EXPECT_TRUE(state().isolated.empty());
}

// No selection is saved, so the step runs in its default mode, "smart". Both candidates count as
// active at once, but a tick writes to one new automatic pick: after the first tick 2 are active
// and 1 is applied, after the second both are applied and the write events add up to 2.
TEST_F(IsolationStepTest, AutomaticCandidatesAreIsolatedOnePerTick) {
  const std::uint32_t first_pid = start("encoder.exe");
  const std::uint32_t second_pid = start("indexer.exe");
  start_game();
  observe(first_pid, "encoder.exe");
  observe(second_pid, "indexer.exe");
  auto first = tick();
  EXPECT_EQ(first.management_mode, "smart");
  EXPECT_EQ(first.auto_candidate_instances, 2u);
  EXPECT_EQ(first.active_instances, 2u);
  EXPECT_EQ(first.applied_instances, 1u);
  EXPECT_EQ(mask_of(first_pid), kOffTheGame);
  EXPECT_EQ(mask_of(second_pid), kEveryProcessor);
  auto second = tick();
  EXPECT_EQ(second.active_instances, 2u);
  EXPECT_EQ(second.auto_applied_instances, 2u);
  EXPECT_EQ(second.auto_write_events, 2u);
  EXPECT_EQ(mask_of(second_pid), kOffTheGame);
}

TEST_F(IsolationStepTest, TheForegroundTakesBackOnlyAnAutomaticPick) {
  const std::uint32_t picked = start("encoder.exe");
  const std::uint32_t chosen = start("chatter.exe");
  // The rule covers chatter.exe while the automatic mode stays on for encoder.exe, so a single
  // tick isolates one process of each kind and the foreground can then be given to either.
  select({"chatter.exe"}, true);
  start_game();
  observe(picked, "encoder.exe");
  tick();
  ASSERT_EQ(mask_of(picked), kOffTheGame);
  ASSERT_EQ(mask_of(chosen), kOffTheGame);

  machine().set_foreground_window(machine().add_window({.pid = chosen}));
  tick();
  EXPECT_EQ(mask_of(chosen), kOffTheGame) << "the user's own choice stays isolated";
  // In the foreground the shadow no longer offers it as a candidate.
  machine().set_foreground_window(machine().add_window({.pid = picked}));
  // observed_ would otherwise still offer encoder.exe as a candidate. With it gone and the window
  // in front, the tick restores the process and drops it from the isolated instances.
  observed_.clear();
  tick();
  EXPECT_EQ(mask_of(picked), kEveryProcessor);
  EXPECT_FALSE(state().isolated.contains({created(picked), picked}));
}

TEST_F(IsolationStepTest, APolicySaveReplansAndReisolatesInOneTick) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);
  save_plan({256, 257, 258, 259});
  auto replanned = tick();
  EXPECT_TRUE(replanned.errors.empty()) << replanned.errors.front();
  EXPECT_EQ(mask_of(chatter), kOffTheNewPlan);
  // The first isolation is one event and the new one under the changed plan is the second. The
  // restore between them is not counted, or the number would be 3.
  EXPECT_EQ(replanned.history_tuning_events, 2u);
}

TEST_F(IsolationStepTest, AFailedRestoreBlocksWritesUntilAFullRestore) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);

  // The plan changes and putting chatter back is refused: nothing new is written.
  save_plan({256, 257, 258, 259});
  // The fault hits one call, the next write of an affinity mask. Since the plan has changed, that
  // write is the attempt to put chatter.exe back, so the old mask stays and the new one is not
  // tried in this tick.
  faults().fail_next("SetProcessAffinityMask", kAccessDeniedError);
  auto refused = tick();
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(
      refused.errors[0].starts_with("chatter.exe(" + std::to_string(chatter) + "): 恢复失败: "))
      << refused.errors[0];
  EXPECT_EQ(mask_of(chatter), kOffTheGame);

  // The full restore fails again: still nothing new.
  const std::uint32_t slack = start("slack.exe");
  // The selection is saved before the fault is armed, so the fault is left for the tick.
  // chatter.exe stays in the rules, so this save deselects nothing that is isolated.
  select({"chatter.exe", "slack.exe"});
  faults().fail_next("SetProcessAffinityMask", kAccessDeniedError);
  auto blocked = tick();
  ASSERT_FALSE(blocked.errors.empty());
  EXPECT_TRUE(blocked.errors.back().starts_with("后台策略恢复未完成，已阻止新写入: "))
      << blocked.errors.back();
  EXPECT_EQ(mask_of(slack), kEveryProcessor);

  // Without a fault the pending restore succeeds, and the same tick goes on to isolate both
  // processes under the new plan: there is no extra tick in which they run unrestricted.
  auto recovered = tick();
  EXPECT_TRUE(recovered.errors.empty()) << recovered.errors.front();
  EXPECT_EQ(mask_of(chatter), kOffTheNewPlan);
  EXPECT_EQ(mask_of(slack), kOffTheNewPlan);
}

TEST_F(IsolationStepTest, ASnapshotFolderThatCannotBeListedKeepsTheRestorePending) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);
  end_game();
  // The restore needs the list of snapshots on disk. A listing that fails must not be taken for an
  // empty folder, or the step would forget chatter.exe while it is still confined; the instance
  // and the pending mark therefore stay for the next tick.
  faults().fail_next("FindFirstFileW", platform::win32::kSharingViolation);
  auto held = tick();
  ASSERT_EQ(held.errors.size(), 1u);
  EXPECT_TRUE(held.errors[0].starts_with("读取后台快照目录失败: ")) << held.errors[0];
  EXPECT_EQ(mask_of(chatter), kOffTheGame);
  EXPECT_TRUE(state().restore_pending);
  EXPECT_EQ(state().isolated.size(), 1u);

  auto restored = tick();
  EXPECT_TRUE(restored.errors.empty()) << restored.errors.front();
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  EXPECT_FALSE(state().restore_pending);
}

TEST_F(IsolationStepTest, HealthChecksEveryThirtySecondsFindOutsideChanges) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);
  machine().mutate([&](platform::sim::MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == chatter) p.affinity_mask = 0x00FF;  // another program moves it
  });
  EXPECT_TRUE(tick().errors.empty()) << "the next check is not due yet";
  // This tick comes 2 + 26 + 2 = 30 seconds after the isolating one, which makes the check due.
  // The tick before it, at 2 seconds, did not look at the mask and so reported nothing.
  clock_.advance(std::chrono::seconds(26));
  auto checked = tick();
  ASSERT_EQ(checked.errors.size(), 1u);
  EXPECT_EQ(checked.errors[0], "chatter.exe(" + std::to_string(chatter) +
                                   "): 后台硬亲和性已被其他程序修改，停止覆盖并保留快照");
  // The outside change leaves the restore unfinished, so from the next tick on the step answers
  // with the block on new writes instead of the message about the mask.
  auto blocked = tick();
  ASSERT_EQ(blocked.errors.size(), 1u);
  EXPECT_TRUE(blocked.errors[0].starts_with("后台策略恢复未完成，已阻止新写入: "))
      << blocked.errors[0];
  EXPECT_EQ(mask_of(chatter), 0x00FFu) << "the other program's choice is never overwritten";
}

TEST_F(IsolationStepTest, AnExitedProcessIsForgotten) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(state().isolated.size(), 1u);
  // The process ends while the game is still running. There is nothing left to restore, so the
  // tick reports no error and drops both the instance and its snapshot file.
  machine().exit_process(chatter);
  auto status = tick();
  EXPECT_TRUE(status.errors.empty()) << status.errors.front();
  EXPECT_TRUE(state().isolated.empty());
  EXPECT_TRUE(std::filesystem::is_empty(host().host_file(data_file("background-snapshots"))))
      << "its snapshot went with it";
}

TEST_F(IsolationStepTest, WithoutAPlanNothingIsWritten) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  auto policy = default_runtime_policy(context(), "alpha");
  // The empty list replaces the plan saved by SetUp, so the game is active but leaves no
  // processors to divide. The step then answers an error and leaves the selected process alone.
  policy.cpu_set_ids = {};
  ASSERT_TRUE(game_policy_save(context(), policy));
  start_game();
  auto status = tick();
  ASSERT_EQ(status.errors.size(), 1u);
  EXPECT_TRUE(status.errors[0].starts_with("活动游戏 alpha 核心方案不可用: ")) << status.errors[0];
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  EXPECT_EQ(tick().errors, status.errors) << "every tick answers it";
}

TEST_F(IsolationStepTest, AFailedHistoryWriteIsReportedAsOneUntilAWriteSucceeds) {
  const std::uint32_t chatter = start("chatter.exe");
  const std::uint32_t slack = start("slack.exe");
  select({"chatter.exe"});
  start_game();
  // Files are put in place by a rename, and the last argument lets one rename through before the
  // fault. The selection is saved before this line, so its own rename does not use up that one.
  faults().fail_next("MoveFileExW", kAccessDeniedError,
                     1);  // the snapshot is written, the history is not
  auto failed = tick();
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_TRUE(failed.errors[0].starts_with("历史调优统计保存失败: ")) << failed.errors[0];
  EXPECT_EQ(mask_of(chatter), kOffTheGame);
  // This tick has nothing new to write, so the history is not saved again and the earlier error
  // stands, although the disk would now accept it.
  auto later = tick();
  ASSERT_EQ(later.errors.size(), 1u);
  EXPECT_EQ(later.errors[0], failed.errors[0]);

  select({"chatter.exe", "slack.exe"});
  // Isolating slack.exe brings a new history write, which carries the unsaved event along: 1 + 1 =
  // 2. After that success the next tick no longer reports the error.
  auto written = tick();
  EXPECT_EQ(mask_of(slack), kOffTheGame);
  EXPECT_EQ(written.history_tuning_events, 2u) << "the unsaved count was kept";
  EXPECT_TRUE(tick().errors.empty());
}

TEST_F(IsolationStepTest, ASaveThatDeselectsRestoresFirstAndRollsBackWhenItCannot) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);
  const std::string before = testing::read_host_file(data_file("background-rules.json"));

  // No tick runs between the fault and the save, so the fault meets the restore that the save
  // itself makes for the process it deselects. The rules file must stay as it was, or chatter.exe
  // would be confined without a rule that names it.
  faults().fail_next("SetProcessAffinityMask", kAccessDeniedError);
  auto refused = background_selection_save(context(), false, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("chatter.exe: ")) << refused.error().message;
  EXPECT_EQ(testing::read_host_file(data_file("background-rules.json")), before);
  EXPECT_EQ(mask_of(chatter), kOffTheGame);

  auto saved = background_selection_save(context(), false, {});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->revision, 2u) << "the refused save left revision 1 in place";
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  EXPECT_TRUE(state().isolated.empty());
}

TEST_F(IsolationStepTest, TheExitRestoresEverythingAndRefusesLaterSaves) {
  // The process has CPU Sets of its own before the isolation, so the exit has two things to put
  // back: the affinity mask and the sets 260 and 261.
  const std::uint32_t chatter = start("chatter.exe", {260, 261});
  const std::uint32_t picked = start("encoder.exe");
  select({"chatter.exe"}, true);
  start_game();
  observe(picked, "encoder.exe");
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);
  ASSERT_EQ(mask_of(picked), kOffTheGame);

  // The order matters: with the stop raised first, ticks that begin later return an empty status,
  // and the wait then comes before the restore, so the restore is not undone by a new isolation.
  raise_background_stop(context());
  wait_for_background_lock(context());
  ASSERT_EQ(cpu_sets_of(chatter), Ids{}) << "isolated by hard affinity alone";
  ASSERT_TRUE(restore_all_background_isolation(context()));
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  EXPECT_EQ(cpu_sets_of(chatter), (Ids{260, 261})) << "its CPU Sets back as they were";
  EXPECT_EQ(mask_of(picked), kEveryProcessor);
  EXPECT_EQ(tick(), BackgroundStatus{}) << "a tick while exiting touches nothing";
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
  auto refused = background_selection_save(context(), true, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "应用正在退出或恢复，暂不允许更改后台规则。");

  lower_background_stop(context());
  tick();
  EXPECT_EQ(mask_of(chatter), kOffTheGame) << "an abandoned exit resumes the isolation";
}

TEST_F(IsolationStepTest, SnapshotsOfAKilledRunAreRestoredByTheFirstTickWithoutAGame) {
  const std::uint32_t chatter = start("chatter.exe");
  select({"chatter.exe"});
  start_game();
  tick();
  ASSERT_EQ(mask_of(chatter), kOffTheGame);

  // The next run starts with a fresh state and no game.
  GamesProcessState next_run;
  // The second context shares the platform and the writer, and so the snapshots on disk, but has
  // an empty state of its own. What it restores can therefore come only from those files. tick()
  // is not used below because it works on the first context.
  GamesContext next{platform(), *writer_, next_run, [this] { return topology(); },
                    no_thread_analysis};
  end_game();
  const auto processes = storage::list_processes(platform().processes);
  auto status = apply_background_isolation(next, {processes, games_, observed_});
  EXPECT_TRUE(status.errors.empty()) << status.errors.front();
  EXPECT_EQ(mask_of(chatter), kEveryProcessor);
}

}  // namespace
}  // namespace kova::games::background

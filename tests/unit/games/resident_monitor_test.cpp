// The resident monitor's loop, its publication, the memory cleanup thread and the
// exit restore, with a fake governor on the manual clock.
#include "games/resident/monitor_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "games/resident/restore_all.h"
#include "support/fake_governor.h"

namespace kova::games::resident {
namespace {
using namespace std::chrono_literals;
using testing::FakeGovernor;

RuntimeSessionStatus game_named(std::string name) {
  RuntimeSessionStatus game;
  game.name = std::move(name);
  return game;
}

// shared_ owns the fake governor, and governor_ is a plain pointer into it for setting up results
// and reading calls. Time moves on the manual clock, so durations can be compared exactly.
class ResidentMonitorTest : public ::testing::Test {
 protected:
  ResidentMonitorTest() {
    auto fake = std::make_unique<FakeGovernor>(clock_, runtime_write_lock_);
    // The pointer must be taken before the move below, which leaves fake empty.
    governor_ = fake.get();
    shared_ = std::make_shared<SharedGovernor>(std::move(fake));
    state_.resident = resident_;
    // This gives the loop its governor, but the slot in resident_ stays empty. Tests of the exit
    // recovery fill it with set_governor, and start_runtime_monitor fills it itself.
    state_.governor = shared_;
    state_.clock = &clock_;
    state_.on_tick = [this](const ResidentStatus& s, bool changed) { published_.emplace_back(s, changed); };
  }

  platform::sim::ManualClock clock_;
  std::mutex runtime_write_lock_;
  std::shared_ptr<ResidentState> resident_ = std::make_shared<ResidentState>();
  FakeGovernor* governor_;
  std::shared_ptr<SharedGovernor> shared_;
  MonitorLoopState state_;
  std::vector<std::pair<ResidentStatus, bool>> published_;
};

TEST_F(ResidentMonitorTest, APassTicksStoresTheStatusAndPublishesOnlyARealChange) {
  // The fake tick moves the manual clock by this much, and the pass reports the difference as
  // last_tick_duration_ms, 37 here.
  governor_->tick_takes = 37ms;
  governor_->next_status.running_games = {game_named("Alpha")};
  governor_->next_status.game_process_ids = {4100};
  runtime_monitor_pass(state_);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_TRUE(published_[0].second);
  const ResidentStatus stored = resident_->status();
  EXPECT_TRUE(stored.monitoring);
  EXPECT_EQ(stored.last_tick_duration_ms, 37u);
  EXPECT_EQ(stored.worker_cpu, governor_->worker_cpu) << "the keeper's placement";
  // The number is 1 with one game in the status and 0 in the exit test, which has none. The flag
  // is true on a pass that ticks and false on a pass made while exiting.
  EXPECT_EQ(governor_->keeper_calls, (std::vector<std::pair<std::size_t, bool>>{{1, true}}));
  EXPECT_EQ(resident_->game_process_ids(), (std::vector<std::uint32_t>{4100}));

  // The scan time rises by 2000 and the duration falls from 37 to 3. Both are stored and the pass
  // still publishes, but with the changed flag false.
  governor_->next_status.last_scan_unix_ms += 2'000;
  governor_->tick_takes = 3ms;
  runtime_monitor_pass(state_);
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_FALSE(published_[1].second) << "only the scan time and duration moved";
  EXPECT_EQ(resident_->status().last_tick_duration_ms, 3u);
}

TEST_F(ResidentMonitorTest, WhileExitingOnlyTheKeeperRunsAndTheStatusStays) {
  runtime_monitor_pass(state_);
  const std::string before = json::to_compact(resident_->status());
  resident_->exiting = true;
  // Set while the exit mark is up, so a tick that slipped through would show up in the stored
  // status. It appears after the mark is lowered again.
  governor_->next_status.library_error = "游戏库损坏";
  runtime_monitor_pass(state_);
  runtime_monitor_pass(state_);
  // Three passes but one tick: the two made while exiting reach the keeper and stop there, so they
  // neither publish nor store.
  EXPECT_EQ(governor_->ticks, 1);
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(json::to_compact(resident_->status()), before);
  EXPECT_EQ(governor_->keeper_calls,
            (std::vector<std::pair<std::size_t, bool>>{{0, true}, {0, false}, {0, false}}));

  resident_->exiting = false;
  runtime_monitor_pass(state_);
  EXPECT_EQ(governor_->ticks, 2);
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_TRUE(published_[1].second);
  EXPECT_EQ(resident_->status().library_error, "游戏库损坏");
}

TEST_F(ResidentMonitorTest, TheLoopSleepsTheIntervalAfterEachPassWithoutCatchingUp) {
  governor_->tick_takes = 250ms;
  std::vector<std::uint64_t> tick_starts;
  // on_tick runs after the tick has used its 250 ms, so these times mark the end of a tick. That
  // is why the first one is 250 ms after start although the initial delay is zero.
  state_.on_tick = [&](const ResidentStatus&, bool) { tick_starts.push_back(clock_.monotonic_ns()); };
  const std::uint64_t start = clock_.monotonic_ns();
  int passes = 0;
  // The condition is true for passes 0, 1 and 2 and false on the fourth check, which gives three
  // ticks.
  runtime_monitor_loop(0ns, kMonitorInterval, state_, [&] { return passes++ < 3; });
  ASSERT_EQ(tick_starts.size(), 3u);
  EXPECT_EQ(tick_starts[0] - start, 250'000'000u);
  // 250 ms of tick plus the full 2 s interval. A loop that subtracted the tick time to keep a
  // fixed rhythm would give 2 s.
  EXPECT_EQ(tick_starts[1] - tick_starts[0], 2'250'000'000u);
  EXPECT_EQ(tick_starts[2] - tick_starts[1], 2'250'000'000u);
}

// The owner's pause replaces the clock's sleep in both loops, so an exit can cut it
// short; the loop ends as soon as the pause returns into a stop.
TEST_F(ResidentMonitorTest, BothLoopsPauseThroughTheOwnersPauseAndEndAfterIt) {
  std::vector<std::chrono::nanoseconds> pauses;
  bool stopping = false;
  // Records the duration without moving the clock, which lets the last check of this test show
  // that the clock's own sleep was not used.
  const LoopPause pause = [&](std::chrono::nanoseconds duration) {
    pauses.push_back(duration);
    if (pauses.size() == 2) stopping = true;  // the exit cuts the second pause short
  };
  int passes = 0;
  const std::uint64_t start = clock_.monotonic_ns();
  // The order is pause 1 s, check, pass, pause for the interval, check. The second pause sets
  // stopping, so the second check ends the loop after one pass. The condition counts a pass after
  // the stop check, so the refused round is not counted.
  runtime_monitor_loop(1s, kMonitorInterval, state_, [&] {
    if (stopping) return false;
    ++passes;
    return true;
  }, pause);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1s, kMonitorInterval}));

  // The pause raises stopping when its second entry is recorded, so both the list and the flag
  // must be reset before the other loop runs.
  pauses.clear();
  stopping = false;
  int ticks = 0;
  memory_auto_thread_body(kMemoryAutoDelay, kMemoryAutoInterval, clock_, [&] { ++ticks; }, [&] { return !stopping; },
                          pause);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{kMemoryAutoDelay, kMemoryAutoInterval}));
  EXPECT_EQ(clock_.monotonic_ns(), start) << "no pause went through the clock's sleep";
}

TEST_F(ResidentMonitorTest, TheStarterFillsTheSlotAndReportsASpawnFailure) {
  std::string started_name;
  // The spawner keeps the name and drops the thread function, so no loop runs and the test sees
  // just the name and the filled slot.
  ASSERT_TRUE(start_runtime_monitor(
      state_, [&](const std::string& name, std::function<void()>) -> platform::SysResult<void> {
        started_name = name;
        return {};
      },
      [] { return false; }));
  EXPECT_EQ(started_name, "brumel-governor");
  EXPECT_EQ(resident_->governor(), shared_);

  // A refused spawn comes back as a failed Result. Only the start of its message is compared,
  // because the rest depends on how the system error is worded.
  auto refused = start_runtime_monitor(
      state_, [](const std::string&, std::function<void()>) -> platform::SysResult<void> {
        return std::unexpected(platform::SysError{8});
      },
      [] { return false; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("启动 Runtime Governor 失败: ")) << refused.error().message;
}

TEST(ResidentPublicationTest, TrayThenAudioThenEventAndAnAudioFailureOnlyWritesItsLine) {
  std::vector<std::string> order, lines;
  ResidentPublication publication;
  publication.update_tray_status = [&](const std::vector<std::string>& names) {
    // Needs either no names or at least two, since names[1] is read whenever the list is not
    // empty.
    order.push_back("tray:" + (names.empty() ? std::string() : names[0] + "," + names[1]));
  };
  publication.auto_apply_game_binding = [&](const std::vector<RuntimeSessionStatus>&) -> Result<void> {
    order.push_back("audio");
    // The failure must not end the publication: the emit step still follows in order, and the
    // message goes to error_line behind a fixed prefix.
    return fail("没有绑定的预设");
  };
  publication.emit_resident_status = [&](bool changed) { order.push_back(changed ? "emit:changed" : "emit"); };
  publication.error_line = [&](std::string_view line) { lines.emplace_back(line); };
  ResidentStatus status = new_resident_status();
  status.running_games = {game_named("A"), game_named("B")};
  publish_resident_tick(publication, status, true);
  EXPECT_EQ(order, (std::vector<std::string>{"tray:A,B", "audio", "emit:changed"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"音频游戏绑定自动应用暂未生效: 没有绑定的预设"}));

  // Calling an empty std::function throws, so publish_resident_tick has to skip the step. The
  // order then goes straight from tray to emit.
  publication.auto_apply_game_binding = nullptr;  // no audio engine
  order.clear();
  publish_resident_tick(publication, new_resident_status(), false);
  EXPECT_EQ(order, (std::vector<std::string>{"tray:", "emit"}));
}

TEST(MemoryAutoThreadTest, FirstTickAfterFiveSecondsThenEveryFiveSecondsPlusTheTick) {
  platform::sim::ManualClock clock;
  const std::uint64_t start = clock.monotonic_ns();
  std::vector<std::uint64_t> ticks_at;
  memory_auto_thread_body(
      kMemoryAutoDelay, kMemoryAutoInterval, clock,
      [&] {
        // The time is taken before the tick spends its 300 ms. The first is at 5 s, the next at 5
        // + 0.3 + 5 = 10.3 s and the third at 15.6 s, because the interval starts when a tick
        // ends.
        ticks_at.push_back(clock.monotonic_ns() - start);
        clock.advance(300ms);
      },
      [&] { return ticks_at.size() < 3; });
  EXPECT_EQ(ticks_at, (std::vector<std::uint64_t>{5'000'000'000, 10'300'000'000, 15'600'000'000}));
}

class RestoreAllTest : public ResidentMonitorTest {
 protected:
  // Holds the governor's lock for the whole restore and hands the guard over with the governor.
  // The write lock is passed unlocked: the restore takes it for the GPU steps, and a std::mutex
  // must not be locked twice by one thread.
  Result<void> restore() {
    GovernorGuard held(shared_->lock);
    return restore_all_runtime_policies(*governor_, held, runtime_write_lock_);
  }
};

TEST_F(RestoreAllTest, EverythingRestoredInOrderWithTheGpuStepUnderTheWriteLock) {
  governor_->gpu_tracked = {{"C:\\Games\\a.exe", 1, 11}, {"C:\\Games\\b.exe", 2, 12}};
  EXPECT_TRUE(restore());
  // The fake adds "+lock" when the write lock is held during a call. It appears on the two tracked
  // processes and the GPU journal, and the other kinds run without it.
  EXPECT_EQ(governor_->restore_calls,
            (std::vector<std::string>{"process_priority", "cpu_schedule", "io_priority", "gpu:11+lock", "gpu:12+lock",
                                      "gpu_journal+lock", "hot_thread", "memory_priority"}));
  EXPECT_TRUE(governor_->gpu_error_cleared);
}

TEST_F(RestoreAllTest, EveryFailureIsReportedInStepOrderAndNothingStopsEarly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> failing;
    std::string message;
    bool gpu_error_cleared;
  };
  // Messages are joined with "; " in step order, and a tracked GPU process puts its path and
  // number in front. The GPU error is cleared when the GPU steps succeed, so a hot thread failure
  // leaves that flag true.
  const std::vector<Case> cases = {
      {"process priority and the GPU journal",
       {{"process_priority", "进程优先级恢复失败"}, {"gpu_journal", "自动恢复失败，已保留事务日志"}},
       "进程优先级恢复失败; 自动恢复失败，已保留事务日志",
       false},
      {"one tracked GPU process and the memory priority",
       {{"gpu:11", "GPU 优先级缺少恢复日志"}, {"memory_priority", "内存优先级恢复失败"}},
       "C:\\Games\\a.exe(11): GPU 优先级缺少恢复日志; 内存优先级恢复失败",
       false},
      {"only a later kind", {{"hot_thread", "线程已退出"}}, "线程已退出", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    governor_->failing = c.failing;
    governor_->gpu_tracked = {{"C:\\Games\\a.exe", 1, 11}};
    // The fake lives through the whole loop, so calls and flags from the previous row must be
    // wiped before the counts below mean anything.
    governor_->restore_calls.clear();
    governor_->gpu_error_cleared = false;
    auto restored = restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, c.message);
    // Five kinds without the GPU, one tracked GPU process and the GPU journal.
    EXPECT_EQ(governor_->restore_calls.size(), 7u) << "every step ran";
    EXPECT_EQ(governor_->gpu_error_cleared, c.gpu_error_cleared);
  }
}

TEST_F(RestoreAllTest, RecoveryRaisesTheExitMarkAndRestoresOnlyWithAGovernor) {
  // Recovery looks in the slot of resident_, which is still empty although state_ already has a
  // governor. It succeeds with nothing to restore, but raises the mark all the same.
  EXPECT_TRUE(recover_runtime_policies(*resident_, runtime_write_lock_));
  EXPECT_TRUE(resident_->exiting);
  EXPECT_TRUE(governor_->restore_calls.empty()) << "no governor in the slot yet";

  resident_->exiting = false;
  resident_->set_governor(shared_);
  governor_->failing = {{"io_priority", "I/O 优先级恢复失败"}};
  auto recovered = recover_runtime_policies(*resident_, runtime_write_lock_);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message, "I/O 优先级恢复失败");
  // A failed restore leaves the mark up, so the pass below cannot tick and apply policies again.
  EXPECT_TRUE(resident_->exiting);
  runtime_monitor_pass(state_);
  EXPECT_EQ(governor_->ticks, 0) << "no tick after the exit restore began";
}

TEST_F(RestoreAllTest, AnExitRestoreDuringATickWaitsForItAndNoTickFollowsUntilTheMarkIsLowered) {
  resident_->set_governor(shared_);
  std::unique_lock tick_under_way(shared_->lock);  // a tick holds the governor's lock
  std::thread exit([&] { EXPECT_TRUE(recover_runtime_policies(*resident_, runtime_write_lock_)); });
  // The other thread raises the mark on its own schedule, so this waits for it. The bound turns a
  // mark that never rises into a failed assertion instead of an endless loop.
  for (int i = 0; i < 1'000'000 && !resident_->exiting; ++i) std::this_thread::yield();
  ASSERT_TRUE(resident_->exiting) << "the mark goes up before the wait";
  EXPECT_TRUE(governor_->restore_calls.empty()) << "the restore waits for the tick";
  // Must come before the join: the exit thread is blocked on this lock and could not finish
  // otherwise.
  tick_under_way.unlock();
  exit.join();
  EXPECT_EQ(governor_->restore_calls.size(), 6u) << "five kinds and the GPU journal";

  runtime_monitor_pass(state_);
  EXPECT_EQ(governor_->ticks, 0);
  // Lowering the mark is enough to resume; the same state_ ticks again on the next pass.
  resident_->exiting = false;
  runtime_monitor_pass(state_);
  EXPECT_EQ(governor_->ticks, 1);
}

}  // namespace
}  // namespace kova::games::resident

// The governor's start: the recovery order, what a session log that cannot be read
// back leaves, and the governor it stores and starts for the resident monitor.
#include "games/governor/governor_start.h"

#include <gtest/gtest.h>

#include "games/governor/desktop_governor.h"
#include "games/governor/shadow_export.h"
#include "games/library/game_library.h"
#include "games/resident/governor_export.h"
#include "games/resident/restore_all.h"
#include "games/runtime/session_log.h"
#include "governor_fixture.h"
#include "json/json.h"

namespace kova::games::governor {
namespace {

// Error lines are copied into strings as they arrive, since a string_view does not own its text.
// Tests then compare the whole list, so an extra or missing line fails them.
class GovernorStartTest : public testing::GovernorTest {
 protected:
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> error_line_ = [this](std::string_view line) { lines_.emplace_back(line); };
};

// Each step is replaced by one that notes its name and returns an empty state, so the list shows
// the order of the calls and nothing else.
TEST_F(GovernorStartTest, RecoveriesRunInTheFixedOrderWithTheGpuStepUnderTheWriteLock) {
  std::vector<std::string> order;
  std::mutex& lock = context().state.runtime_write_lock;
  auto held = [&] {
    const bool free = lock.try_lock();
    if (free) lock.unlock();
    return !free;
  };
  GovernorRecoveries recoveries{
      .session_logs = [&]() -> Result<runtime::SessionLogRecovery> {
        // The first step fails on purpose: the six after it must still run.
        order.push_back("sessions");
        return fail("无法列出 runtime-sessions");
      },
      .process_priority = [&] { order.push_back("process"); return runtime::RuntimeKindState{}; },
      .cpu_schedule = [&] { order.push_back("cpu"); return runtime::CpuScheduleKindState{}; },
      .io_priority = [&] { order.push_back("io"); return runtime::RuntimeKindState{}; },
      .gpu_priority = [&](const gpu_priority::GpuWriteGuard&) {
        order.push_back(held() ? "gpu+lock" : "gpu");
        return gpu_priority::GpuJournalReplay{};
      },
      .hot_thread = [&] { order.push_back("thread"); return runtime::HotThreadKindState{}; },
      .memory_priority = [&] { order.push_back("memory"); return runtime::GameMemoryPriorityState{}; },
  };
  const auto state = init_readonly_game_session(recoveries, lock, error_line_);
  EXPECT_EQ(order, (std::vector<std::string>{"sessions", "process", "cpu", "io", "gpu+lock", "thread", "memory"}));
  EXPECT_FALSE(state.session_log.has_value());
  // The same failure is kept twice: bare in the state, and behind a prefix in the error line.
  EXPECT_EQ(state.session_error, "无法列出 runtime-sessions");
  EXPECT_EQ(lines_, (std::vector<std::string>{"只读游戏会话初始化失败: 无法列出 runtime-sessions"}));
  // The write lock is free again once the recoveries are done.
  EXPECT_FALSE(held());
}

// The real recovery steps run here on a machine with nothing to recover. That is no error: a
// session log is opened, and no kind starts with an instance left from before.
TEST_F(GovernorStartTest, AFreshMachineStartsEveryKindEmptyWithASessionLog) {
  const auto state = init_readonly_game_session(governor_recoveries(context()), context().state.runtime_write_lock,
                                                error_line_);
  EXPECT_TRUE(state.session_log.has_value());
  EXPECT_FALSE(state.session_error.has_value());
  EXPECT_TRUE(state.process_priority.instances.empty());
  EXPECT_TRUE(state.cpu_schedule.instances.empty());
  EXPECT_TRUE(state.io_priority.instances.empty());
  EXPECT_TRUE(state.hot_thread.instances.empty());
  EXPECT_TRUE(state.memory_priority.instances.empty());
  EXPECT_TRUE(state.creation_times.empty());
  EXPECT_TRUE(state.thread_slots.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(GovernorStartTest, ACorruptSessionLogIsOneLineAndTheSessionErrorOfEveryTick) {
  // One file that does not parse is enough to leave the governor without a session log.
  testing::write_host_file(data_file(std::string(runtime::kSessionFolder) + "/broken.json"), "{ half");
  auto state = init_readonly_game_session(governor_recoveries(context()), context().state.runtime_write_lock,
                                          error_line_);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("只读游戏会话初始化失败: 只读会话日志无法解析 ")) << lines_[0];
  ASSERT_TRUE(state.session_error.has_value());
  // The line is exactly the prefix followed by the stored error, so the log and the status cannot
  // tell different stories.
  EXPECT_EQ(lines_[0], "只读游戏会话初始化失败: " + *state.session_error);
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  start_process("g1.exe", "g1");
  auto services = tick_services();
  // Two ticks show that the error is carried in the state and repeated in each status, while the
  // line is written once, at the start. The game is still listed as running, only without a
  // session id.
  for (int i = 0; i < 2; ++i) {
    const auto status = governor_shadow_tick(state, services);
    EXPECT_EQ(status.session_error, state.session_error);
    EXPECT_FALSE(status.running_games.at(0).session_id.has_value());
  }
  EXPECT_EQ(lines_.size(), 1u);
}

// The desktop's start: the governor is stored before its first tick, so an export
// already finds it; the loop's ticks publish the running game.
TEST_F(GovernorStartTest, TheStartedGovernorTicksForTheResidentStateAndAnswersItsExport) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  save_policy("g1");
  const std::uint32_t pid = start_process("g1.exe", "g1");
  auto resident = std::make_shared<resident::ResidentState>();
  EXPECT_EQ(resident::export_governor_diagnostics(*resident, std::nullopt).error().message,
            resident::kGovernorNotStarted);
  std::function<void()> loop;
  std::vector<std::string> started;
  // keep_running compares before it counts: 0, 1 and 2 pass and 3 does not, so the loop makes
  // three ticks and then returns.
  int passes = 0;
  std::vector<resident::ResidentStatus> published;
  auto result = start_runtime_governor({
      .resident = resident,
      .context = context(),
      .keep_alive = nullptr,
      .start_thread = [&](const std::string& name, std::function<void()> body) -> platform::SysResult<void> {
        // The starter keeps the loop's body instead of running it. This leaves a gap between the
        // storing of the governor and its first tick, in which the test can ask for an export.
        started.push_back(name);
        if (name == "brumel-governor") loop = std::move(body);
        return {};
      },
      .on_tick = [&](const resident::ResidentStatus& s, bool) { published.push_back(s); },
      .keep_running = [&] { return passes++ < 3; },
      .error_line = error_line_,
      .background_steps = {},
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(started, (std::vector<std::string>{"brumel-governor"}));
  EXPECT_EQ(resident::export_governor_diagnostics(*resident, std::nullopt).error().message, kNoShadowData)
      << "stored before its first tick, with nothing observed yet";
  ASSERT_TRUE(loop);
  // The loop runs on the test's own thread, so everything it published can be read afterwards
  // without a lock.
  loop();
  ASSERT_EQ(published.size(), 3u);
  // This is a copy taken before the exit restore; the checks further down rely on it still showing
  // the state from before.
  const auto status = resident->status();
  ASSERT_EQ(status.running_games.size(), 1u);
  EXPECT_EQ(status.running_games[0].pid, pid);
  // The creation time counts 100 ns steps from the Windows epoch. Taking off the offset to the
  // Unix epoch and dividing by 10,000 gives Unix milliseconds.
  EXPECT_EQ(status.running_games[0].started_unix_ms, (created(pid) - platform::kFiletimeUnixEpoch) / 10'000);
  EXPECT_TRUE(status.monitoring);
  EXPECT_EQ(status.game_process_ids, (std::vector<std::uint32_t>{pid}));
  // The background steps ran with the game: the observation warms up sample by sample.
  EXPECT_EQ(status.background.find("game_active")->as_bool(), true);
  // The value is compared as JSON text, so the expected string includes its quotes.
  EXPECT_EQ(json::to_compact(*status.governor_shadow.find("phase")), "\"warming\"");
  // Each tick adds one sample, and three are not enough to leave the warming phase.
  std::vector<std::string> samples;
  for (const auto& s : published) samples.push_back(json::to_compact(*s.governor_shadow.find("samples_collected")));
  EXPECT_EQ(samples, (std::vector<std::string>{"1", "2", "3"}));

  auto exported = resident::export_governor_diagnostics(*resident, std::nullopt);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_NE(exported->find("shadow-export-"), std::string::npos);

  // The exit restore gives the game its original priority class back.
  EXPECT_TRUE(resident::recover_runtime_policies(*resident, context().state.runtime_write_lock));
  EXPECT_TRUE(resident->exiting);
  // The class is read from the simulated machine, not from the status, which was taken before the
  // restore. A process that is gone gives 0, which cannot pass for the expected class. The
  // fallback is written 0u because all returns of the lambda must have one type.
  const std::uint32_t priority_class = machine().with_state([&](const platform::sim::MachineState& s) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p.priority_class;
    return 0u;
  });
  EXPECT_EQ(priority_class, 0x20u);
  // The earlier copy still says applied, which proves there was a GPU change for the restore to
  // undo.
  EXPECT_EQ(status.running_games[0].gpu_priority_phase, "applied");
  EXPECT_EQ(machine().with_state([&](const platform::sim::MachineState& s) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p.gpu_priority;
    return -1;
  }), 2) << "and its GPU scheduling class";
}

// Returns -1 for a pid the machine does not know, a value none of the tests expects, so a vanished
// process fails the comparison.
std::int32_t gpu_class_of(platform::sim::SimMachine& machine, std::uint32_t pid) {
  return machine.with_state([&](const platform::sim::MachineState& s) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p.gpu_priority;
    return -1;
  });
}

TEST_F(GovernorStartTest, TheGpuReplayBlocksNewWritesOnlyForAFailedRestore) {
  // Only the GPU step is replaced; the other recoveries are the real ones.
  GovernorRecoveries recoveries = governor_recoveries(context());
  recoveries.gpu_priority = [](const gpu_priority::GpuWriteGuard&) {
    // The first text reports everything that went wrong, the second only the restores that failed.
    // The error line takes the first, with both files; the block takes the second, with b.json
    // alone.
    return gpu_priority::GpuJournalReplay{"a.json: GPU 优先级事务日志版本不受支持; b.json: 拒绝访问", "b.json: 拒绝访问"};
  };
  const auto state = init_readonly_game_session(recoveries, context().state.runtime_write_lock, error_line_);
  EXPECT_EQ(state.gpu_priority.restore_blocked, "b.json: 拒绝访问");
  EXPECT_EQ(lines_, (std::vector<std::string>{"GPU 优先级事务日志未能全部恢复: a.json: GPU 优先级事务日志版本不受支持; "
                                              "b.json: 拒绝访问"}));
  recoveries.gpu_priority = [](const gpu_priority::GpuWriteGuard&) {
    // The report is not empty, but no restore failed, so nothing is blocked. The state is built
    // anew by this call, and the block of the one above does not carry over.
    return gpu_priority::GpuJournalReplay{"a.json: GPU 优先级事务日志版本不受支持", std::nullopt};
  };
  EXPECT_FALSE(init_readonly_game_session(recoveries, context().state.runtime_write_lock, error_line_)
                   .gpu_priority.restore_blocked)
      << "a journal that is no journal is reported, never blocking";
}

// The exit's GPU step: every tracked instance released, then the folder replayed; the
// kind's blocking text goes only once the step reported nothing.
TEST_F(GovernorStartTest, TheRestoreOfEveryPolicyGivesTheGpuClassBackAndThenUnblocks) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  save_policy("g1");
  const std::uint32_t pid = start_process("g1.exe", "g1");
  DesktopGovernor governor(context(), init_readonly_game_session(governor_recoveries(context()),
                                                                 context().state.runtime_write_lock, error_line_),
                           workers_for(analysis_), idle_background_steps());
  // The guard is held for the whole test because the governor's tick, its state and the restore
  // all take it as an argument.
  std::mutex lock;
  resident::GovernorGuard held(lock);
  ASSERT_EQ(governor.tick(held, true).running_games.at(0).gpu_priority_phase, "applied");
  // The tick raised the class from 2 to 4, so a later 2 can only come from a restore.
  ASSERT_EQ(gpu_class_of(machine(), pid), 4);
  // A blocking text is planted to see which of the two restores below removes it.
  governor.state(held).gpu_priority.restore_blocked = "an earlier run's journal";

  // The fault hits the release of the tracked game. The replay that follows sets the class from
  // the journal and succeeds, so the game is back at 2 although the step as a whole still reports
  // the failure and keeps the block.
  faults().arm_from_text("D3DKMTSetProcessSchedulingPriorityClass=0xC0000022");
  auto failed = resident::restore_all_runtime_policies(governor, held, context().state.runtime_write_lock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "C:\\Games\\g1\\g1.exe(" + std::to_string(pid) + "): 恢复游戏 GPU 优先级失败: 0xC0000022")
      << "the replay after it settled the journal the release kept";
  EXPECT_EQ(governor.state(held).gpu_priority.restore_blocked, "an earlier run's journal");
  EXPECT_EQ(gpu_class_of(machine(), pid), 2);

  // The second run meets no fault and has nothing to report, so the block goes and no instance
  // stays tracked.
  EXPECT_TRUE(resident::restore_all_runtime_policies(governor, held, context().state.runtime_write_lock));
  EXPECT_FALSE(governor.state(held).gpu_priority.restore_blocked);
  EXPECT_TRUE(governor.state(held).gpu_priority.instances.empty());
}

TEST_F(GovernorStartTest, AGovernorThreadThatCannotStartIsReportedAndStaysStored) {
  auto resident = std::make_shared<resident::ResidentState>();
  auto result = start_runtime_governor({
      .resident = resident,
      .context = context(),
      .keep_alive = nullptr,
      .start_thread = [](const std::string&, std::function<void()>) -> platform::SysResult<void> {
        // The starter refuses and drops the body, so no tick ever runs.
        return std::unexpected(platform::SysError{8, "内存资源不足"});
      },
      .on_tick = {},
      .keep_running = [] { return false; },
      .error_line = error_line_,
      .background_steps = {},
  });
  ASSERT_FALSE(result);
  // Only the start of the message is compared: the prefix and the system's own text.
  EXPECT_TRUE(result.error().message.starts_with("启动 Runtime Governor 失败: 内存资源不足")) << result.error().message;
  // The governor was stored before the thread was asked for, and the failure does not take it out
  // again.
  EXPECT_TRUE(resident->governor() != nullptr);
}

}  // namespace
}  // namespace kova::games::governor

#include "games/probes/process_priority_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/probe_request.h"
#include "games/probes/probe_text.h"
#include "games_fixture.h"
#include "storage/process_identity.h"
#include "json/json.h"
#include "platform/priorities.h"

namespace kova::games::probes {
namespace {

namespace prio = platform::priority;

class ProcessPriorityProbeTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    game_ = game("g1");
    ASSERT_TRUE(save_game_library(context(), {game_}));
  }

  // A running copy of the game (or of another image) in the desktop's session.
  std::uint32_t start_game(std::uint32_t priority_class = prio::kNormalClass, const std::string& image = "",
                           std::uint32_t session = 1) {
    platform::sim::SimProcess process;
    process.exe_name = "G1.EXE";
    process.image_path = image.empty() ? game_.exe_path : image;
    process.creation_filetime = clock_.precise_filetime();
    process.session_id = session;
    process.priority_class = priority_class;
    return machine().start_process(process);
  }
  std::uint32_t priority_of(std::uint32_t pid) {
    return machine().with_state([pid](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.priority_class;
      return 0u;
    });
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([pid](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.creation_filetime;
      return std::uint64_t{0};
    });
  }
  std::string journal_folder() { return data_file(std::string(kPriorityProbeFolder)); }
  std::string journal_of(std::uint32_t pid, const std::string& id = "g1") {
    return journal_folder() + "\\" + id + "-" + std::to_string(pid) + "-process-high.json";
  }
  void write_journal(std::uint32_t pid, std::uint32_t original, std::uint32_t schema = 1) {
    std::filesystem::create_directories(host().host_file(journal_folder()));
    const PriorityJournal journal{schema, "g1", pid, created(pid), original, 1};
    testing::write_host_file(journal_of(pid), json::write_pretty(json::encode(journal)));
  }
  Result<GameProcessPriorityProbeReport> probe(std::uint8_t hold = 5, const std::string& id = "g1") {
    return probe_game_process_priority_high(context(), id, hold);
  }

  GameEntry game_;
};

TEST_F(ProcessPriorityProbeTest, AGameAtNormalIsRaisedHeldAndPutBack) {
  const auto pid = start_game();
  const auto before = clock_.precise_filetime();
  auto report = probe(7);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(json::write_compact(encode_probe_report(*report)),
            R"({"kind":"game_process_priority","report":{"capability":"saved_game_process_priority_high",)"
            R"("supported":true,"game_id":"g1","game_name":"Game g1","process_name":"g1.exe","pid":)" +
                std::to_string(pid) + R"(,"creation_time":)" + std::to_string(created(pid)) +
                R"(,"hold_seconds":7,"requested_rights":"PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION",)"
                R"("original_priority":"0x00000020","target_priority":"High","readback_priority":"High",)"
                R"("restored_priority":"0x00000020","already_target":false,"apply_error":null,"restore_error":null}})");
  EXPECT_EQ(priority_of(pid), prio::kNormalClass);
  // The hold passed on the machine's clock, not the test's.
  EXPECT_GE(clock_.precise_filetime() - before, 7ull * 10'000'000);
  EXPECT_FALSE(testing::host_file_exists(journal_of(pid)));
}

// The exit meets a probe in its hold: the game's own priority is back at once, the
// journal settled, and the probe says it found nothing. An exit that did not go
// through lets later probes hold their whole time again.
TEST_F(ProcessPriorityProbeTest, TheExitEndsAHoldAndPutsTheGamesPriorityBack) {
  const auto pid = start_game();
  const auto start = clock_.monotonic_ns();
  clock_.set_after_sleep([&] {
    if (clock_.monotonic_ns() - start >= 2'000'000'000u) state_.holds_end.raise();
  });
  auto cut = probe(10);
  clock_.set_after_sleep(nullptr);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, kProbeHoldEndedByQuit);
  EXPECT_LT(clock_.monotonic_ns() - start, 3'000'000'000u) << "held on past the exit";
  EXPECT_EQ(priority_of(pid), prio::kNormalClass);
  EXPECT_FALSE(testing::host_file_exists(journal_of(pid)));

  state_.holds_end.lower();
  const auto again = clock_.monotonic_ns();
  ASSERT_TRUE(probe(5));
  EXPECT_GE(clock_.monotonic_ns() - again, 5'000'000'000u);
}

TEST_F(ProcessPriorityProbeTest, AGameAlreadyAtHighStillRoundTrips) {
  const auto pid = start_game(prio::kHighClass);
  auto report = probe(10);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->already_target);
  EXPECT_TRUE(report->supported);
  EXPECT_EQ(report->original_priority, "High");
  EXPECT_EQ(report->restored_priority, "High");
  EXPECT_EQ(priority_of(pid), prio::kHighClass);
}

TEST_F(ProcessPriorityProbeTest, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint32_t>()> arrange;
    std::uint8_t hold;
    std::string message;
  };
  const Case cases[] = {
      {"hold 4", [this] { return std::vector{start_game()}; }, 4, "真实游戏进程 High 验证只允许 5–10 秒"},
      {"hold 11", [this] { return std::vector{start_game()}; }, 11, "真实游戏进程 High 验证只允许 5–10 秒"},
      {"realtime", [this] { return std::vector{start_game(prio::kRealtimeClass)}; }, 5,
       "当前游戏进程为 Realtime，拒绝将其降级为 High"},
      {"two instances", [this] { return std::vector{start_game(), start_game()}; }, 5,
       "检测到多个相同游戏实例，短时验证拒绝猜测目标"},
      {"another session", [this] { return std::vector{start_game(prio::kNormalClass, "", 2)}; }, 5,
       "未找到与游戏库完整路径一致的运行中游戏进程"},
      {"another folder", [this] { return std::vector{start_game(prio::kNormalClass, "C:\\Other\\g1.exe")}; },
       5, "未找到与游戏库完整路径一致的运行中游戏进程"},
      {"policy not high",
       [this] {
         auto policy = default_runtime_policy(context(), "g1");
         policy.process_priority = "above_normal";
         EXPECT_TRUE(save_game_policy(context(), policy));
         return std::vector{start_game()};
       },
       5, "当前策略未选择进程 High，拒绝验证与配置不一致的目标"},
  };
  for (const auto& c : cases) {
    const auto pids = c.arrange();
    auto refused = probe(c.hold);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().message, c.message) << c.what;
    EXPECT_FALSE(testing::host_file_exists(journal_folder())) << c.what;
    for (const auto pid : pids) {
      EXPECT_EQ(priority_of(pid) == prio::kHighClass, false) << c.what;
      machine().exit_process(pid);
    }
    ASSERT_TRUE(delete_game_policy(context(), "g1"));
  }
}

TEST_F(ProcessPriorityProbeTest, AnIdThatCannotNameAFileIsRefusedFirst) {
  auto refused = probe(5, "../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kGameIdRefusedAsFileName);
}

TEST_F(ProcessPriorityProbeTest, TheOpenedProcessMustBeTheOneFound) {
  const auto pid = start_game();
  auto target = find_running_game_process(context(), "g1");
  ASSERT_TRUE(target) << target.error().message;
  auto opened = open_process_limited_set(platform().processes, pid);
  ASSERT_TRUE(opened);
  auto reused = *target;
  reused.creation_time += 1;
  EXPECT_EQ(verify_process_image_path(platform(), opened->handle(), reused).error().message,
            "游戏 PID 已复用，拒绝继续验证");
  auto moved = *target;
  moved.image_path = "C:\\Other\\g1.exe";
  EXPECT_EQ(verify_process_image_path(platform(), opened->handle(), moved).error().message,
            "打开句柄后的游戏路径发生变化，拒绝继续验证");
  EXPECT_TRUE(verify_process_image_path(platform(), opened->handle(), *target));
}

TEST_F(ProcessPriorityProbeTest, ASnapshotThatFailedIsNoGameThatIsNotRunning) {
  start_game();
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  auto unlisted = find_running_game_process(context(), "g1");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().message.starts_with(storage::kProcessListFailed)) << unlisted.error().message;
  EXPECT_TRUE(find_running_game_process(context(), "g1"));
}

TEST_F(ProcessPriorityProbeTest, ARefusedChangeIsAFindingAndTheJournalStillGoes) {
  const auto pid = start_game();
  faults().fail_next("SetPriorityClass", platform::win32::kAccessDenied);
  auto report = probe();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->supported);
  ASSERT_TRUE(report->apply_error);
  EXPECT_TRUE(report->apply_error->starts_with("设置游戏进程 High 失败: ")) << *report->apply_error;
  EXPECT_EQ(report->readback_priority, std::nullopt);
  EXPECT_EQ(report->restored_priority, "0x00000020");
  EXPECT_FALSE(testing::host_file_exists(journal_of(pid)));
}

TEST_F(ProcessPriorityProbeTest, AFailedRestoreKeepsTheJournalForTheNextRecovery) {
  const auto pid = start_game();
  faults().fail_next("SetPriorityClass", platform::win32::kAccessDenied, 1);
  auto report = probe();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->supported);
  ASSERT_TRUE(report->restore_error);
  EXPECT_TRUE(report->restore_error->starts_with("恢复游戏进程原优先级失败: "));
  EXPECT_EQ(priority_of(pid), prio::kHighClass);
  ASSERT_TRUE(testing::host_file_exists(journal_of(pid)));

  // The next probe of the kind settles it first.
  auto next = probe();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->original_priority, "0x00000020");
  EXPECT_EQ(priority_of(pid), prio::kNormalClass);
  EXPECT_FALSE(testing::host_file_exists(journal_of(pid)));
}

TEST_F(ProcessPriorityProbeTest, RecoveryPutsBackOnlyTheProbesOwnHigh) {
  const auto at_high = start_game(prio::kHighClass);
  const auto lowered = start_game(prio::kIdleClass);
  const auto gone = start_game(prio::kHighClass);
  write_journal(at_high, prio::kNormalClass);
  write_journal(lowered, prio::kNormalClass);
  write_journal(gone, prio::kNormalClass);
  machine().exit_process(gone);
  GamesProcessState& state = state_;
  const RuntimeWriteGuard held(state.runtime_write_lock);
  ASSERT_TRUE(restore_process_priority_probe_journal(platform(), held));
  EXPECT_EQ(priority_of(at_high), prio::kNormalClass);
  // Someone else's later choice stays.
  EXPECT_EQ(priority_of(lowered), prio::kIdleClass);
  for (const auto pid : {at_high, lowered, gone}) EXPECT_FALSE(testing::host_file_exists(journal_of(pid))) << pid;
}

TEST_F(ProcessPriorityProbeTest, RecoveryKeepsWhatItCannotSettleAndSaysWhy) {
  const auto newer = start_game(prio::kHighClass);
  const auto odd = start_game(prio::kHighClass);
  write_journal(newer, prio::kNormalClass, 2);
  write_journal(odd, prio::kRealtimeClass);
  // Leftovers of a write and a differently cased name are no journals.
  testing::write_host_file(journal_of(newer) + ".tmp", "{");
  testing::write_host_file(journal_folder() + "\\X.JSON", "{");
  const RuntimeWriteGuard held(state_.runtime_write_lock);
  auto kept = restore_process_priority_probe_journal(platform(), held);
  ASSERT_FALSE(kept);
  const std::string message = kept.error().message;
  EXPECT_NE(message.find(journal_of(newer) + ": 进程优先级恢复日志版本不受支持"), std::string::npos) << message;
  EXPECT_NE(message.find(journal_of(odd) + ": 恢复日志记录的原值无效，保留日志"), std::string::npos) << message;
  EXPECT_NE(message.find("; "), std::string::npos);
  EXPECT_EQ(message.find("X.JSON"), std::string::npos);
  EXPECT_EQ(priority_of(newer), prio::kHighClass);
  EXPECT_EQ(priority_of(odd), prio::kHighClass);
  EXPECT_TRUE(testing::host_file_exists(journal_of(newer)));
  EXPECT_TRUE(testing::host_file_exists(journal_of(odd)));
}

TEST_F(ProcessPriorityProbeTest, AFailedSnapshotProvesNoTargetGone) {
  const auto pid = start_game(prio::kHighClass);
  write_journal(pid, prio::kNormalClass);
  machine().exit_process(pid);
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  const RuntimeWriteGuard held(state_.runtime_write_lock);
  auto kept = restore_process_priority_probe_journal(platform(), held);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().message.find(journal_of(pid) + ": 无法读取进程列表，不能确认恢复目标是否已退出: "),
            std::string::npos)
      << kept.error().message;
  EXPECT_TRUE(testing::host_file_exists(journal_of(pid)));
}

}  // namespace
}  // namespace kova::games::probes

// A desktop start after a process died inside a process priority probe: the start-up
// recovery puts the game's class back and removes the journal, and keeps journals it
// must not replay with the reason on standard error.
#include <gtest/gtest.h>

#include <filesystem>

#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "games/probes/process_priority_probe.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/priorities.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/timing/manual_clock.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;
namespace prio = platform::priority;

class PriorityProbeRecoveryTest : public testing::ScratchMachineTest {
 protected:
  void SetUp() override {
    ScratchMachineTest::SetUp();
    on_machine([&](SimHost& host) {
      auto& p = host.platform();
      storage::AtomicWriter writer(p.files, p.directories, p.random);
      auto context = games::games_context(p, writer, state_);
      ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
      // The probe wants the policy's High; disabled, so the desktop's governor, which
      // starts beside the recovery, never raises the game itself: the class the test
      // reads after the start is the recovery's alone, whichever of the two runs first.
      auto policy = games::default_runtime_policy(context, "g1");
      policy.enabled = false;
      ASSERT_TRUE(games::save_game_policy(context, policy));
      platform::sim::SimProcess game;
      game.exe_name = "g1.exe";
      game.image_path = "C:\\Games\\g1\\g1.exe";
      game.creation_filetime = p.clock.precise_filetime();
      game.session_id = host.machine().self_entry()->session_id;
      pid_ = host.machine().start_process(game);
      journal_ = *p.environment.known_folder(platform::KnownFolder::RoamingAppData) +
                 "\\Brumel\\runtime-priority-probe-journal\\g1-" + std::to_string(pid_) + "-process-high.json";
    });
  }

  std::uint32_t priority() {
    return on_machine([&](SimHost& host) {
      return host.machine().with_state([&](const platform::sim::MachineState& s) {
        for (const auto& p : s.processes)
          if (p.pid == pid_) return p.priority_class;
        return 0u;
      });
    });
  }
  // A process that raises the game to High and dies before it puts the class back.
  void probe_and_die_during_the_restore() {
    EXPECT_EXIT(
        {
          // The hold passes on a clock of its own rather than in real time.
          platform::sim::ManualClock clock;
          auto host = SimHost::open({.root = root_, .clock = &clock});
          auto& p = (*host)->platform();
          storage::AtomicWriter writer(p.files, p.directories, p.random);
          games::GamesProcessState state;
          auto context = games::games_context(p, writer, state);
          (*host)->faults().crash_at("SetPriorityClass", 1);
          (void)games::probes::probe_game_process_priority_high(context, "g1", 5);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  }
  void rewrite_journal(const char* from, const char* to) {
    std::string text = testing::read_host_file(on_host(journal_));
    text.replace(text.find(from), std::string_view(from).size(), to);
    testing::write_host_file(on_host(journal_), text);
  }

  games::GamesProcessState state_;
  std::uint32_t pid_ = 0;
  std::string journal_;
};

TEST_F(PriorityProbeRecoveryTest, TheNextStartPutsTheGameBackAndRemovesTheJournal) {
  probe_and_die_during_the_restore();
  ASSERT_EQ(priority(), prio::kHighClass);
  ASSERT_TRUE(testing::host_file_exists(on_host(journal_)));

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  EXPECT_EQ(priority(), prio::kNormalClass);
  EXPECT_FALSE(testing::host_file_exists(on_host(journal_)));
}

TEST_F(PriorityProbeRecoveryTest, AJournalItMustNotReplayStaysAndTheStartSaysWhy) {
  struct Case {
    const char* from;
    const char* to;
    const char* item;
  };
  const Case cases[] = {
      {"\"schema\": 1", "\"schema\": 2", "进程优先级恢复日志版本不受支持"},
      {"\"original_priority\": 32", "\"original_priority\": 256", "恢复日志记录的原值无效，保留日志"},
  };
  probe_and_die_during_the_restore();
  const std::string original = testing::read_host_file(on_host(journal_));
  for (const auto& c : cases) {
    testing::write_host_file(on_host(journal_), original);
    rewrite_journal(c.from, c.to);
    const std::string kept = testing::read_host_file(on_host(journal_));
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << c.item;
    EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; })) << c.item;
    EXPECT_TRUE(app.stderr_shows("进程优先级探针恢复日志处理失败: " + journal_ + ": " + c.item)) << app.stderr_seen();
    EXPECT_EQ(priority(), prio::kHighClass) << c.item;
    EXPECT_EQ(testing::read_host_file(on_host(journal_)), kept) << c.item;
  }
}

}  // namespace
}  // namespace kova

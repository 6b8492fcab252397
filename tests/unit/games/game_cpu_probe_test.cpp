// The game CPU plan probe on a game of the simulated machine: the saved plan is
// written, read back, held and undone, the game left as it was, and a journal kept
// only while the game's earlier plan is not back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/policy/policy_store.h"
#include "games/probes/cpu_probe_journal.h"
#include "games/probes/game_cpu_probe.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::games::probes {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

class GameCpuProbeTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  }
  std::uint32_t start_game(Ids ids = {}, std::uint64_t mask = 0xFFFF) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = "C:\\Games\\g1\\g1.exe";
    process.creation_filetime = clock_.precise_filetime();
    process.default_cpu_sets = std::move(ids);
    process.affinity_mask = mask;
    return machine().start_process(process);
  }
  void save_plan(const std::string& mode, Ids ids) {
    auto policy = default_runtime_policy(context(), "g1");
    policy.core_schedule_mode = mode;
    policy.cpu_set_ids = std::move(ids);
    auto saved = save_game_policy(context(), policy);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  template <class F>
  auto of(std::uint32_t pid, F f) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return f(p);
      return f(platform::sim::SimProcess{});
    });
  }
  bool journal_left() {
    const std::string folder = data_file(std::string(kCpuProbeFolder));
    return testing::host_file_exists(folder) && !std::filesystem::is_empty(host().host_file(folder));
  }
};

TEST_F(GameCpuProbeTest, EachKindOfPlanIsProvedAndUndone) {
  struct Case {
    const char* mode;
    Ids start_ids;
    std::uint64_t start_mask;
    const char* original;
    const char* target;
  } cases[] = {
      {"cpu_sets", {}, 0xFF, "[]", "[256, 257, 258, 259]"},
      {"cpu_sets", {262, 263}, 0xFFFF, "[262, 263]", "[256, 257, 258, 259]"},
      {"affinity", {}, 0xFFFF, "0x000000000000FFFF", "0x000000000000000F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original);
    save_plan(c.mode, {259, 258, 257, 256});
    const auto pid = start_game(c.start_ids, c.start_mask);
    const std::uint64_t before = clock_.precise_filetime();
    auto report = probe_game_cpu_scheduling(context(), "g1", 5);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_TRUE(report->supported) << json::write_compact(json::encode(*report));
    EXPECT_EQ(report->schedule_mode, c.mode);
    EXPECT_EQ(report->original_value, c.original);
    EXPECT_EQ(report->target_value, c.target);
    EXPECT_EQ(report->readback_value, c.target);
    EXPECT_EQ(report->restored_value, c.original);
    EXPECT_GE(clock_.precise_filetime() - before, 5 * 10'000'000ull) << "the plan was held";
    EXPECT_EQ(of(pid, [](const auto& p) { return p.default_cpu_sets; }), c.start_ids);
    EXPECT_EQ(of(pid, [](const auto& p) { return p.affinity_mask.value_or(0xFFFF); }), c.start_mask);
    EXPECT_FALSE(journal_left());
    machine().exit_process(pid);
  }
}

TEST_F(GameCpuProbeTest, RefusalsComeBeforeAnyJournal) {
  save_plan("affinity", {256, 257});
  const auto pid = start_game();
  for (const std::uint8_t hold : {4, 11}) {
    EXPECT_EQ(probe_game_cpu_scheduling(context(), "g1", hold).error().message, "真实游戏短时验证只允许 5–10 秒");
  }
  // A second processor group: one mask cannot say the plan.
  machine().mutate([](MachineState& s) { s.cpu_sets.back().group = 1; });
  EXPECT_EQ(probe_game_cpu_scheduling(context(), "g1", 5).error().message,
            "多处理器组系统不能由单个硬亲和性掩码完整表达");
  EXPECT_FALSE(journal_left());
  machine().exit_process(pid);
}

TEST_F(GameCpuProbeTest, AFailedChangeIsStillUndoneAndAFailedRestoreKeepsTheJournalForTheNextProbe) {
  save_plan("affinity", {256, 257});
  const auto pid = start_game();
  faults().fail_next("SetProcessAffinityMask", platform::win32::kAccessDenied);
  auto failed = probe_game_cpu_scheduling(context(), "g1", 5);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_FALSE(failed->supported);
  EXPECT_TRUE(failed->apply_error && failed->apply_error->starts_with("设置游戏硬亲和性失败: "));
  EXPECT_EQ(failed->readback_value, std::nullopt);
  EXPECT_EQ(failed->restored_value, "0x000000000000FFFF");
  EXPECT_FALSE(journal_left());

  faults().fail_next("SetProcessAffinityMask", platform::win32::kAccessDenied, 1);
  auto kept = probe_game_cpu_scheduling(context(), "g1", 5);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_TRUE(kept->restore_error && kept->restore_error->starts_with("恢复游戏硬亲和性失败: "));
  EXPECT_TRUE(journal_left());
  EXPECT_EQ(of(pid, [](const auto& p) { return p.affinity_mask; }), std::optional<std::uint64_t>(0x3));

  // The next probe settles the journal first, then proves the plan again.
  auto next = probe_game_cpu_scheduling(context(), "g1", 5);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->supported);
  EXPECT_EQ(next->original_value, "0x000000000000FFFF");
  EXPECT_FALSE(journal_left());
}

}  // namespace
}  // namespace kova::games::probes

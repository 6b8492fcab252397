/*
 * Checks how whole physical cores are chosen for isolation, validated, saved and turned into game
 * and background CPU plans. The fixture holds a topology of twelve CPU Sets and a matching
 * calibration profile. The recommendation reads that profile from its file, so a test edits
 * profile_ and stores it before asking. Saving an enabled setting with an empty list fills the
 * list from the same recommendation, and the resolvers combine the setting with the sets of the
 * games. Failures are told apart by message text.
 */
#include "games/core_isolation/global_core_isolation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "failed_query_sweep.h"
#include "games/core_isolation/isolation_order.h"
#include "games/cpu_intelligence/cpu_fingerprints.h"
#include "games/cpu_intelligence/cpu_records.h"
#include "games/policy/policy_store.h"
#include "games_fixture.h"

namespace kova::games {
namespace {

using Ids = std::vector<std::uint32_t>;

// Six physical cores with SMT: the siblings of core k are CPU Sets 2k and 2k + 1.
class CoreIsolationTest : public testing::GamesTest {
 protected:
  // Every set starts at 0.9 + 0.85 = 1.75, above the 1.70 a core needs, so a test changes just the
  // cores it is about. The fingerprint must be taken after the topology is set, because a profile
  // of another topology is refused.
  void SetUp() override {
    GamesTest::SetUp();
    set_uniform_topology(12, 0);
    for (const auto& s : topology_.cpu_sets) {
      CpuQuality q{.cpu_set_id = s.id, .core_index = s.core_index, .throughput_score = 0.85,
                   .throughput_variation_pct = 5, .repeat_variation_pct = 5, .throughput_rounds = 15,
                   .sample_count = 12, .quality_score = 0.9};
      profile_.cores.push_back(q);
    }
    profile_.topology_fingerprint = cpu_topology_fingerprint(topology_.cpu_sets);
  }
  // Indexes by position, which equals the CPU Set id because SetUp adds the sets in topology order
  // with ids 0 to 11.
  CpuQuality& core(std::uint32_t id) { return profile_.cores[id]; }
  void score_core(std::uint32_t k, double quality, double throughput) {
    for (auto id : {2 * k, 2 * k + 1}) {
      core(id).quality_score = quality;
      core(id).throughput_score = throughput;
    }
  }
  // Edits to profile_ reach the code under test through this file, so store again after changing
  // it.
  void store_profile() {
    ASSERT_TRUE(writer_->write_text(data_file("cpu-intelligence/profile-v7.json"), json::to_pretty(profile_)));
  }
  // Success becomes a fixed text, so one string comparison covers passing and failing cases.
  std::string message(const auto& result) { return result ? std::string("(passed)") : result.error().message; }

  CpuIntelligenceProfile profile_;
};

TEST_F(CoreIsolationTest, ChosenCpuSetsMustBeWholeCoresAndLeaveTwo) {
  struct Case {
    Ids ids;
    std::string expected;
  };
  // Taking 0 to 9 leaves sets 10 and 11, the least that may remain. Set 1 alone would split core
  // 0, and 99 is not in the topology.
  const Case cases[] = {
      {{0, 1}, "(passed)"},
      {{1}, kIsolationNeedsWholeCores},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "(passed)"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, kIsolationLeavesTooFew},
      {{0, 1, 99}, "手动选择的核心与当前 CPU 拓扑不一致，请重新测试"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(check_isolation_against_topology(context(), c.ids)), c.expected);
  // An allocated CPU Set is not the system's to keep.
  topology_.cpu_sets[11].allocated = true;
  // Eleven sets are usable now. Choosing 0 to 8 splits core 4, 0 to 7 leaves three sets, and 0 to
  // 9 leaves just set 10, one short of two.
  EXPECT_EQ(message(check_isolation_against_topology(context(), {0, 1, 2, 3, 4, 5, 6, 7, 8})),
            kIsolationNeedsWholeCores);
  EXPECT_EQ(message(check_isolation_against_topology(context(), {0, 1, 2, 3, 4, 5, 6, 7})), "(passed)");
  EXPECT_EQ(message(check_isolation_against_topology(context(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})),
            kIsolationLeavesTooFew);
}

TEST_F(CoreIsolationTest, RecommendationOrdersCloseScoresByCore) {
  // No profile is stored yet, so the read itself fails.
  EXPECT_TRUE(message(recommend_isolation_cores(context(), 2)).starts_with("读取本机核心校准失败"));
  score_core(3, 1.0, 0.95);  // 1.95
  score_core(1, 0.9, 0.89);  // 1.79: within 0.015 of core 5, so core 1 goes first
  score_core(5, 0.9, 0.90);  // 1.80
  store_profile();
  // Cores 3, 5 and 1 beat the 1.75 of the others. The ids come back ascending, so the list shows
  // which cores won, not their rank.
  EXPECT_EQ(recommend_isolation_cores(context(), 3), (Ids{2, 3, 6, 7, 10, 11}));
  EXPECT_EQ(message(recommend_isolation_cores(context(), 0)), "至少选择 1 个物理核心");
  EXPECT_EQ(recommend_isolation_cores(context(), 5)->size(), 10u);
  EXPECT_EQ(message(recommend_isolation_cores(context(), 6)), kIsolationLeavesTooFew);

  // 3 anomalies of 12 samples on one sibling, a 170-point miss, a risky CPU Set.
  core(7).anomaly_count = 3;
  // 0.9 + 0.75 = 1.65 on set 2 rules out the whole of core 1, as set 7 does for core 3 and set 11
  // for core 5. Cores 0, 2 and 4 remain, tied at 1.75, so two can be had but not four.
  core(2).throughput_score = 0.75;
  profile_.historical_risk_cpu_set_ids = {11};
  store_profile();
  EXPECT_EQ(recommend_isolation_cores(context(), 2), (Ids{0, 1, 4, 5}));
  EXPECT_EQ(message(recommend_isolation_cores(context(), 4)), "稳定的完整性能物理核心不足 4 个，请减少数量或重新校准");

  // A slower class never qualifies while a faster one is available.
  for (auto& s : topology_.cpu_sets) s.efficiency_class = s.id < 4 ? 1 : 0;
  // The efficiency class is part of the fingerprint, so the old one would get the profile refused.
  // Core 5 is no longer at risk and scores 1.80, yet core 0 wins with 1.75 because of its class;
  // core 1 shares that class but still misses 1.70.
  profile_.topology_fingerprint = cpu_topology_fingerprint(topology_.cpu_sets);
  profile_.historical_risk_cpu_set_ids.clear();
  store_profile();
  EXPECT_EQ(recommend_isolation_cores(context(), 1), (Ids{0, 1}));
}

TEST(IsolationOrderTest, ScoresApartGoByScoreCloseOnesByCore) {
  // 1.80, 1.795 and 1.79 are close enough to go by group and then core index, which puts core 0 of
  // group 1 after core 7 of group 0. The 1.70 is too far below for its lower index to help.
  std::vector<ScoredCore> cores{{0, 4, 1.70, {}}, {0, 2, 1.80, {}}, {1, 0, 1.79, {}}, {0, 7, 1.795, {}}};
  order_isolation_cores(cores);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> order;
  for (const auto& c : cores) order.push_back({c.group, c.core_index});
  EXPECT_EQ(order, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 2}, {0, 7}, {1, 0}, {0, 4}}));
}

TEST_F(CoreIsolationTest, SaveAndLoadTheSetting) {
  EXPECT_EQ(load_global_core_isolation(context()), (GlobalCoreIsolation{false, 2, {}}));
  store_profile();
  auto saved = save_global_core_isolation(context(), {true, 2, {}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->preferred_cpu_set_ids, (Ids{0, 1, 2, 3}));
  EXPECT_EQ(load_global_core_isolation(context()), *saved);

  // Switched off, the list is kept as given; a failed save leaves the document.
  EXPECT_EQ(save_global_core_isolation(context(), {false, 1, {1, 99}}), (GlobalCoreIsolation{false, 1, {1, 99}}));
  EXPECT_EQ(message(save_global_core_isolation(context(), {true, 1, {1}})), kIsolationNeedsWholeCores);
  EXPECT_EQ(message(save_global_core_isolation(context(), {true, 0, {}})), "至少选择 1 个物理核心");
  EXPECT_EQ(load_global_core_isolation(context()), (GlobalCoreIsolation{false, 1, {1, 99}}));

  const auto path = data_file(kCoreIsolationFileName);
  struct Case {
    std::string text;
    std::string expected;
  };
  // A count of zero is refused even when isolation is off, and a stored list is checked again on
  // load.
  const Case cases[] = {
      {R"({"enabled": false, "physical_cores": 0})", "全局核心隔离数量无效"},
      {R"({"enabled": true, "physical_cores": 1, "preferred_cpu_set_ids": [1]})", kIsolationNeedsWholeCores},
      {R"({"enabled": true})", "全局核心隔离规则损坏: missing field `physical_cores`"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writer_->write_text(path, c.text));
    EXPECT_TRUE(message(load_global_core_isolation(context())).starts_with(c.expected)) << c.text;
  }
}

TEST_F(CoreIsolationTest, GamePlansJoinTheIsolatedCores) {
  store_profile();
  const GlobalCoreIsolation on{true, 2, {}};
  auto plan = resolve_game_core_isolation(context(), on, {});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->isolation_cpu_set_ids, (Ids{0, 1, 2, 3}));
  EXPECT_EQ(plan->game_cpu_set_ids, (Ids{0, 1, 2, 3}));
  // The game's sets are merged with the isolated ones, sorted and without duplicates: {4, 5} and
  // {6, 5} give {4, 5, 6}.
  plan = resolve_game_core_isolation(context(), {true, 1, {4, 5}}, {6, 5});
  EXPECT_EQ(plan->game_cpu_set_ids, (Ids{4, 5, 6}));

  const GlobalCoreIsolation off{false, 2, {}};
  EXPECT_EQ(message(resolve_game_core_isolation(context(), off, {3})), "游戏核心方案至少需要 2 个逻辑处理器");
  EXPECT_EQ(message(resolve_game_core_isolation(context(), off, {3, 40})),
            "核心隔离方案与当前 CPU 拓扑不一致，请重新校准");
  EXPECT_EQ(message(resolve_game_core_isolation(context(), off, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})),
            "核心隔离后没有为系统和后台保留处理器，请减少游戏核心规划范围");
}

TEST_F(CoreIsolationTest, BackgroundPlanOfTheRunningGames) {
  auto policy = default_runtime_policy(context(), "alpha");
  policy.cpu_set_ids = {4, 5, 6};
  ASSERT_TRUE(save_game_policy(context(), policy));
  // The second policy keeps the same sets but is switched off, so it gives no plan alone and
  // changes nothing beside the first.
  policy.game_id = "beta";
  policy.enabled = false;
  ASSERT_TRUE(save_game_policy(context(), policy));

  EXPECT_EQ(message(resolve_active_game_cpu_plan(context(), {"beta"})), kNoActiveGamePlan);
  EXPECT_EQ(message(resolve_active_game_cpu_plan(context(), {})), kNoActiveGamePlan);
  EXPECT_EQ(resolve_active_game_cpu_plan(context(), {"alpha", "beta"}), (Ids{0, 1, 2, 3, 7, 8, 9, 10, 11}));

  // With isolation on, the background loses the isolated cores, not the game's own.
  ASSERT_TRUE(save_global_core_isolation(context(), {true, 1, {10, 11}}));
  EXPECT_EQ(resolve_active_game_cpu_plan(context(), {"alpha"}), (Ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(message(resolve_active_game_cpu_plan(context(), {"../x"})).starts_with("读取活动游戏策略失败 ../x: "));
}

// A saved "on" that cannot be queried is the failure, never "off": the page would
// offer to save "off" over it.
TEST_F(CoreIsolationTest, AFailedQueryIsNeverAMissingSetting) {
  store_profile();
  const std::string path = data_file(kCoreIsolationFileName);
  std::string answer;
  const testing::FailedQueryCase reading{
      "reading the setting",
      [&] {
        ASSERT_TRUE(save_global_core_isolation(context(), {true, 2, {}}));
        // Cleared so that an answer from an earlier read cannot pass for the next one.
        answer.clear();
      },
      [&]() -> Result<void> {
        auto read = load_global_core_isolation(context());
        if (!read) return std::unexpected(read.error());
        answer = json::to_compact(*read);
        return {};
      },
      [&] { return testing::read_host_file(path) + answer; },
      [&] { std::filesystem::remove(host().host_file(path)); }};
  testing::expect_failed_queries_change_nothing(faults(), reading);
}

}  // namespace
}  // namespace kova::games

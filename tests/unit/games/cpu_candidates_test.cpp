/*
 * Checks how candidate CPU plans are built from a topology alone and then rewritten from measured
 * core quality. build_cpu_candidates predicts the plans, and recommend_cpu_candidate edits that
 * list in place, replacing the sets, background, confidence and reasons of the plan it recommends.
 * default_cpu_selection is tested on its own because it shows which processors qualify without the
 * surrounding plan. The helpers make synthetic topologies and measurements, whose ids and core
 * numbers have to agree when both go into one call.
 */
#include "games/cpu_intelligence/cpu_candidates.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

namespace kova::games {
namespace {

using Ids = std::vector<std::uint32_t>;

// Fields left at their defaults put all sets in one class and one cache domain. With smt, sets 2k
// and 2k + 1 share core k.
CpuSetTopology uniform(std::uint32_t count, bool smt = false) {
  CpuSetTopology t;
  for (std::uint32_t i = 0; i < count; ++i) {
    t.cpu_sets.push_back({.id = i, .logical_processor_index = static_cast<std::uint8_t>(i),
                          .core_index = static_cast<std::uint8_t>(smt ? i / 2 : i)});
  }
  return t;
}

// The end is excluded: range(0, 3) gives 0, 1, 2. The start must not exceed the end, or the
// unsigned difference wraps to a huge size.
Ids range(std::uint32_t from, std::uint32_t to) {
  Ids ids(to - from);
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

TEST(CandidatesTest, UniformProcessorsKeepRoomForTheSystem) {
  struct Case {
    std::uint32_t count;
    std::size_t kept;
  };
  // The system's share in these rows is a quarter rounded down: 4 / 4 = 1, 7 / 4 = 1, 8 / 4 = 2
  // and 16 / 4 = 4. Two processors are too few for any candidate.
  for (const auto& c : {Case{4, 3}, Case{7, 6}, Case{8, 6}, Case{16, 12}}) {
    const auto candidates = build_cpu_candidates(uniform(c.count));
    // One class, no SMT, one cache domain: the other kinds equal the first.
    ASSERT_EQ(candidates.size(), 1u) << c.count;
    EXPECT_EQ(candidates[0].id, "performance");
    EXPECT_EQ(candidates[0].cpu_set_ids, range(0, c.kept)) << c.count;
    EXPECT_EQ(candidates[0].background_cpu_set_ids, range(c.kept, c.count)) << c.count;
    EXPECT_EQ(candidates[0].confidence, "predicted");
  }
  EXPECT_TRUE(build_cpu_candidates(uniform(2)).empty());
}

TEST(CandidatesTest, HybridSmtAndAllocatedCpuSets) {
  auto hybrid = uniform(16);
  for (std::uint32_t i = 0; i < 8; ++i) hybrid.cpu_sets[i].efficiency_class = 1;
  auto candidates = build_cpu_candidates(hybrid);
  // The eight slower sets already leave the system more than its quarter of 4, so the faster class
  // is taken whole.
  EXPECT_EQ(candidates[0].cpu_set_ids, range(0, 8));
  EXPECT_EQ(candidates[0].background_cpu_set_ids, range(8, 16));

  auto smt = uniform(8, true);
  smt.cpu_sets[7].allocated = true;
  candidates = build_cpu_candidates(smt);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].cpu_set_ids, range(0, 6));  // 7 available, 1 reserved
  EXPECT_EQ(candidates[1].id, "physical-core");
  EXPECT_EQ(candidates[1].cpu_set_ids, (Ids{0, 2, 4, 6}));  // the first sibling of each core
  for (const auto& c : candidates) {
    for (const auto* list : {&c.cpu_set_ids, &c.background_cpu_set_ids}) {
      // An allocated set belongs to neither side: it must not turn up in the background list
      // merely because the game does not use it.
      EXPECT_EQ(std::count(list->begin(), list->end(), 7u), 0) << c.id;
    }
  }

  // Two cache domains, the second of the faster class.
  auto split = uniform(8);
  // Domain 0 holds one fast set, 0, and domain 1 holds two, 4 and 5. The performance plan takes
  // the fast sets across both domains, while the domain plan takes domain 1 whole, with its slower
  // sets 6 and 7.
  for (std::uint32_t i = 4; i < 8; ++i) split.cpu_sets[i].last_level_cache_index = 1;
  split.cpu_sets[0].efficiency_class = 1;
  split.cpu_sets[4].efficiency_class = 1;
  split.cpu_sets[5].efficiency_class = 1;
  candidates = build_cpu_candidates(split);
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].cpu_set_ids, (Ids{0, 4, 5}));
  EXPECT_EQ(candidates[1].id, "llc-domain");
  EXPECT_EQ(candidates[1].cpu_set_ids, (Ids{4, 5, 6, 7}));
}

TEST(CandidatesTest, KeepCountEdges) {
  EXPECT_EQ(cpu_candidate_keep_count(1, 4), 1u);  // below min_keep: all stay
  EXPECT_EQ(cpu_candidate_keep_count(2, 4), 2u);
  EXPECT_EQ(cpu_candidate_keep_count(8, 16), 8u);
  // A quarter of 3 rounds down to 0, yet one set is still held back, since the choice would
  // otherwise cover the whole machine.
  EXPECT_EQ(cpu_candidate_keep_count(3, 3), 2u);
}

// One CPU Set of its own physical core unless `core` says which.
CpuQuality measured(std::uint32_t id, double quality, double throughput, std::uint8_t efficiency = 1,
                    std::optional<std::uint8_t> core = std::nullopt) {
  // Variation is zero, so quality, throughput, class and whatever a test changes afterwards decide
  // the outcome.
  return {.cpu_set_id = id, .core_index = core.value_or(static_cast<std::uint8_t>(id)), .efficiency_class = efficiency,
          .throughput_score = throughput,
          .throughput_variation_pct = 0, .repeat_variation_pct = 0, .throughput_rounds = 15,
          .sample_count = 72, .quality_score = quality};
}

TEST(RecommendationTest, SelectsTheSteadyFastestClassAt170Points) {
  // In points, set 0 has 80 + 90 = 170 and just qualifies, while set 1 has 169 and does not. Set 2
  // has 200. Set 3 also has 200 but is of the slower class.
  std::vector<CpuQuality> cores{measured(0, 0.8, 0.9), measured(1, 0.8, 0.89), measured(2, 1.0, 1.0),
                                measured(3, 1.0, 1.0, 0), measured(4, 1.0, 1.0), measured(5, 0, 0)};
  // 18 anomalies in 72 samples are a quarter of them, enough to drop the set despite its 200
  // points.
  cores[4].anomaly_count = 18;  // severe
  cores[5].sample_count = 0;    // its worker failed
  cores[5].efficiency_class = 1;
  EXPECT_EQ(default_cpu_selection(cores, {}), (Ids{0, 2}));
  EXPECT_EQ(default_cpu_selection(cores, {2}), (Ids{0}));

  auto topology = uniform(6);
  auto candidates = build_cpu_candidates(topology);
  const auto available = available_cpu_sets(topology.cpu_sets);
  // Set 9 is not on this six-processor machine, but the reason below still counts it: the figure 2
  // is the size of the risk list. The failed set 5 is in neither exclusion count; the severe one
  // is set 4 and the one below 170 is set 1.
  EXPECT_EQ(recommend_cpu_candidate(candidates, cores, {2, 9}, available, {"CPU Set 5 无法绑定校准线程"}),
            "performance");
  const auto& c = candidates[0];
  EXPECT_EQ(c.cpu_set_ids, (Ids{0}));
  EXPECT_EQ(c.background_cpu_set_ids, (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(c.label, "非红性能核 · 全选");
  EXPECT_EQ(c.confidence, "degraded");
  EXPECT_EQ(c.reasons, (std::vector<std::string>{
                           "效率等级最高", "保留后台核心补集",
                           "按本机每核心吞吐、唤醒抖动和 3 轮重复一致性排序；近似结果不宣称唯一最优",
                           "仅排除 1 个严重异常逻辑处理器，其余按质量排序",
                           "排除 1 个质量+吞吐合计低于 170 分的逻辑处理器",
                           "非红性能类逻辑处理器全部纳入，不再按固定比例裁剪",
                           "最近 3 轮一致异常，暂不推荐 2 个逻辑处理器", "已完成每核心吞吐与唤醒抖动校准"}));
}

TEST(RecommendationTest, CleanRunReasonsAndNoCandidates) {
  std::vector<CpuQuality> cores{measured(0, 1, 1), measured(1, 1, 1), measured(2, 1, 1)};
  auto topology = uniform(3);
  auto candidates = build_cpu_candidates(topology);
  // With nothing excluded, the reasons about severe, low-scoring and risky processors are absent,
  // and the one about holding back the lowest core appears instead.
  recommend_cpu_candidate(candidates, cores, {}, available_cpu_sets(topology.cpu_sets), {});
  EXPECT_EQ(candidates[0].confidence, "predicted");
  // Every core qualifies: the last of the equal ones stays with the system.
  EXPECT_EQ(candidates[0].cpu_set_ids, (Ids{0, 1}));
  EXPECT_EQ(candidates[0].background_cpu_set_ids, (Ids{2}));
  EXPECT_EQ(candidates[0].reasons,
            (std::vector<std::string>{"效率等级最高", "保留后台核心补集",
                                      "按本机每核心吞吐、唤醒抖动和 3 轮重复一致性排序；近似结果不宣称唯一最优",
                                      "非红性能类逻辑处理器全部纳入，不再按固定比例裁剪",
                                      "每个物理核心都达标时，留出得分最低的一个物理核心给系统和后台进程",
                                      "已完成每核心吞吐与唤醒抖动校准"}));
  std::vector<CpuCandidate> none;
  // An empty candidate list is allowed and gives an empty id, not a failure.
  EXPECT_EQ(recommend_cpu_candidate(none, cores, {}, {}, {}), "");
}

// The recommendation is a plan the policy save accepts: it never takes every
// physical core, and what it leaves is the whole core it scored lowest.
TEST(RecommendationTest, AMachineWhoseCoresAllQualifyKeepsTheLowestPhysicalCoreForTheSystem) {
  auto smt_cores = [](std::uint8_t classes) {
    std::vector<CpuQuality> cores;
    for (std::uint32_t id = 0; id < 16; ++id) {
      // Sixteen sets on eight cores. With one class they are all fast; with two, sets 0 to 7 are
      // fast and 8 to 15 slow. The condition groups as (id < 8 || classes == 1) ? 1 : 0.
      cores.push_back(measured(id, 1.0, 1.0, id < 8 || classes == 1 ? 1 : 0, static_cast<std::uint8_t>(id / 2)));
    }
    return cores;
  };
  struct Case {
    const char* name;
    std::vector<CpuQuality> cores;
    std::set<std::uint32_t> risk;
    Ids expected;
  };
  auto lower_core_3 = smt_cores(1);
  lower_core_3[6].quality_score = 0.9;  // core 3 averages 195 points, the others 200
  auto uneven_siblings = smt_cores(1);
  // Set 6 has the lowest single score, 172, but core 5 has the lower average, 185 against 186, so
  // sets 10 and 11 are the ones left out. All of them stay above 170, so no core drops out for its
  // score.
  uneven_siblings[6].quality_score = 0.72;  // core 3: 172 and 200, 186 on average
  uneven_siblings[10].quality_score = 0.85;
  uneven_siblings[11].quality_score = 0.85;  // core 5: 185 and 185
  const Case cases[] = {
      {"equal scores leave the last core", smt_cores(1), {}, range(0, 14)},
      {"the lowest average leaves", lower_core_3, {}, [] {
         Ids ids = range(0, 16);
         std::erase_if(ids, [](std::uint32_t id) { return id == 6 || id == 7; });
         return ids;
       }()},
      {"the lowest average, not the lowest sibling", uneven_siblings, {}, [] {
         Ids ids = range(0, 16);
         std::erase_if(ids, [](std::uint32_t id) { return id == 10 || id == 11; });
         return ids;
       }()},
      // A sibling at risk leaves its core half chosen: the rest of it still counts as taken.
      {"a half-chosen core counts", smt_cores(1), {1}, [] {
         Ids ids = range(0, 14);
         std::erase(ids, 1u);
         return ids;
       }()},
      {"the slower class already stays with the system", smt_cores(2), {}, range(0, 8)},
  };
  for (const auto& c : cases) {
    // With set 1 at risk, set 0 still makes core 0 count as taken. All eight cores are then in
    // use, so core 7 is held back as well and 0 and 2 to 13 remain.
    EXPECT_EQ(default_cpu_selection(c.cores, c.risk), c.expected) << c.name;
  }
  // The smt topology pairs sets exactly as smt_cores does, id / 2. If the two disagreed, the plan
  // could split a core.
  auto topology = uniform(16, true);
  auto candidates = build_cpu_candidates(topology);
  recommend_cpu_candidate(candidates, smt_cores(1), {}, available_cpu_sets(topology.cpu_sets), {});
  // The prediction alone would keep 12 of 16. The measurements replace that cut with every
  // qualifying set except the last core's two.
  EXPECT_EQ(candidates[0].cpu_set_ids, range(0, 14));
  EXPECT_EQ(candidates[0].background_cpu_set_ids, (Ids{14, 15}));
  EXPECT_TRUE(check_cpu_plan(topology, candidates[0].cpu_set_ids, {"unknown", "single", "every"}).has_value());
}

}  // namespace
}  // namespace kova::games

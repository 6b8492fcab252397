#include "games/cpu_intelligence/cpu_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "games/cpu_intelligence/cpu_documents.h"
#include "json/record.h"

namespace kova::games {
namespace {

TEST(PercentileTest, SeventyTwoSamplesGiveElements36And70) {
  std::vector<std::uint64_t> samples(72);
  std::iota(samples.rbegin(), samples.rend(), 1000);  // given in descending order
  EXPECT_EQ(percentile_u64(samples, 0.5), 1036u);
  EXPECT_EQ(percentile_u64(samples, 0.99), 1070u);
  EXPECT_EQ(percentile_u64({}, 0.5), 0u);
  EXPECT_EQ(percentile_u64({7}, 0.99), 7u);
  EXPECT_EQ(percentile_u64({1, 2}, 0.5), 2u);  // 0.5 rounds away from zero
}

CpuSetInfo set(std::uint32_t id) { return {.id = id, .logical_processor_index = static_cast<std::uint8_t>(id)}; }

CpuSetMeasurement steady(std::uint64_t iterations, std::uint64_t p99) {
  return {.iterations = iterations, .wake_p50_us = p99, .wake_p99_us = p99};
}

TEST(ScoringTest, ScoresAgainstTheBestCpuSet) {
  const std::vector<CpuSetInfo> targets{set(3), set(1), set(2), set(0)};
  std::map<std::uint32_t, CpuSetMeasurement> measured{{0, steady(200, 1000)},
                                                      {1, steady(121, 2000)},
                                                      {2, steady(120, 1000)}};
  measured[2].throughput_variation_pct = 150;
  measured[2].repeat_variation_pct = 50;
  const auto cores = score_cpu_sets(targets, measured);
  ASSERT_EQ(cores.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(cores[i].cpu_set_id, i);

  EXPECT_EQ(cores[0].throughput_score, 1.0);
  EXPECT_DOUBLE_EQ(cores[0].quality_score, 1.0);
  EXPECT_EQ(cores[1].throughput_score, 0.61);  // 60.5 rounds up
  EXPECT_DOUBLE_EQ(cores[1].quality_score, 0.25 * 0.5 + 0.55 * 0.61 + 0.2);
  EXPECT_EQ(cores[2].throughput_score, 0.6);
  // A variation above 100 takes the steadiness share away, never more.
  EXPECT_DOUBLE_EQ(cores[2].quality_score, 0.25 + 0.55 * 0.6 + 0.0 + 0.05);
  EXPECT_EQ(cores[1].sample_count, 72u);
  EXPECT_EQ(cores[1].throughput_rounds, 15u);

  const auto& unmeasured = cores[3];
  EXPECT_EQ(unmeasured.sample_count, 0u);
  EXPECT_EQ(unmeasured.throughput_variation_pct, 100);
  EXPECT_EQ(unmeasured.repeat_variation_pct, 100);
  EXPECT_EQ(unmeasured.quality_score, 0);
  EXPECT_FALSE(is_severe(unmeasured));
}

TEST(ScoringTest, ZeroBestsStayFiniteAndReadable) {
  const std::vector<CpuSetInfo> targets{set(0), set(1)};
  std::map<std::uint32_t, CpuSetMeasurement> measured{{0, steady(0, 0)}, {1, steady(0, 5)}};
  measured[0].throughput_variation_pct = measured[0].repeat_variation_pct = 100;
  const auto cores = score_cpu_sets(targets, measured);
  for (const auto& core : cores) {
    EXPECT_TRUE(std::isfinite(core.quality_score));
    EXPECT_EQ(core.throughput_score, 0);
  }
  // A best p99 of 0 counts as 1: that CPU Set keeps the full wake share.
  EXPECT_DOUBLE_EQ(cores[0].quality_score, 0.25);
  CpuIntelligenceProfile profile;
  profile.cores = cores;
  EXPECT_TRUE(json::decode_text<CpuIntelligenceProfile>(json::to_pretty(profile)));
}

TEST(SevereRuleTest, Table) {
  struct Case {
    double throughput_variation;
    double repeat_variation;
    std::uint32_t anomalies;
    std::uint32_t samples;
    bool severe;
  };
  const Case cases[] = {
      {0, 0, 18, 72, true},   {0, 0, 17, 72, false}, {30, 0, 0, 72, true},   {29.9, 0, 0, 72, false},
      {0, 25, 0, 72, true},   {0, 24.9, 0, 72, false}, {100, 100, 0, 0, false},
  };
  for (const auto& c : cases) {
    CpuQuality q{.throughput_variation_pct = c.throughput_variation, .repeat_variation_pct = c.repeat_variation,
                 .sample_count = c.samples, .anomaly_count = c.anomalies};
    EXPECT_EQ(is_severe(q), c.severe) << c.throughput_variation << " " << c.repeat_variation << " " << c.anomalies
                                      << "/" << c.samples;
  }
}

TEST(VariationTest, SpreadAgainstTheMedian) {
  EXPECT_EQ(variation_pct({90, 100, 110}, 100), 20);
  EXPECT_EQ(variation_pct({0, 0, 0}, 0), 100);
}

}  // namespace
}  // namespace kova::games

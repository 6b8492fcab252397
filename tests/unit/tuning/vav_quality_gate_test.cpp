// The single-outlier rule, the two single-anomaly conditions and the two final
// decisions over the rounds of the read-only observation and of the candidate check.
#include "tuning/vav_rounds/vav_quality_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vav_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using round_fixture::vav_report_of;
using round_fixture::vav_round;
using round_fixture::vav_rounds_at;
using round_fixture::vav_unit_model;

constexpr const char* kCandidatePrefix = "前三轮第 ";
constexpr const char* kCandidateMiddle =
    " 轮被功耗与 Utility 共同 MAD 标记；已追加第 4 轮并仅用其余 3 轮判定：";

std::string gate_summary_of(const std::vector<SensorBaselineRound>& rounds) {
  return reference_gate_for_series(vav_unit_model(), vav_round_series(rounds)).summary;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(VavSingleOutlier, NeedsThreePresentEntriesAndOneClearLargestDeviation) {
  struct Case {
    const char* name;
    OptionalSeries values;
    std::optional<std::size_t> outlier;
  };
  const Case cases[] = {
      {"clear outlier", {70.0, 76.0, 70.5, 71.0, 70.2}, 1},
      {"equal largest deviations", {60.0, 70.0, 70.0, 70.0, 80.0}, std::nullopt},
      {"within the floor", {70.0, 70.8, 70.1}, std::nullopt},
      {"an absent entry", {70.0, std::nullopt, 70.5, 80.0}, std::nullopt},
      {"two entries", {70.0, 80.0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vav_single_outlier(c.values, kVavTemperatureOutlierFloorC), c.outlier);
  }
}

// Round 2 of the first four runs hot while load and clock hold steady.
const std::vector<double> kHotSecondRound{70.0, 76.0, 70.5, 71.0};

TEST(VavTemperatureAnomaly, HoldsOnlyForFourCompleteNonMonotoneRounds) {
  const LoadReferenceModel model = vav_unit_model();
  EXPECT_TRUE(vav_temperature_single_anomaly(vav_rounds_at(kHotSecondRound), model));
  std::vector<SensorBaselineRound> errored = vav_rounds_at(kHotSecondRound);
  errored[3].report.error_count = 1;
  struct Case {
    const char* name;
    std::vector<SensorBaselineRound> rounds;
  };
  const Case cases[] = {
      {"non-decreasing 70 71 71 75", vav_rounds_at({70.0, 71.0, 71.0, 75.0})},
      {"non-increasing", vav_rounds_at({76.0, 71.0, 71.0, 70.0})},
      {"range within the limit", vav_rounds_at({70.0, 72.0, 70.5, 71.0})},
      {"three rounds", vav_rounds_at({70.0, 76.0, 70.5})},
      {"an incomplete round", errored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(vav_temperature_single_anomaly(c.rounds, model));
  }
}

TEST(VavRoundConfirmation, ReadOnlyDecisionOverFourAndFiveRounds) {
  const LoadReferenceModel model = vav_unit_model();
  std::vector<SensorBaselineRound> stopped_fifth = vav_rounds_at({70.0, 76.0, 70.5, 71.0, 70.2});
  stopped_fifth[2].report.stop_reason = "负载提前结束";
  std::vector<SensorBaselineRound> stopped_four = vav_rounds_at(kHotSecondRound);
  stopped_four[1].report.stop_reason = "负载提前结束";

  struct Case {
    const char* name;
    std::vector<SensorBaselineRound> rounds;
    std::optional<std::uint32_t> excluded;
    bool passed;
    const char* tail;  // appended to the gate summary over every round
  };
  const Case cases[] = {
      {"outlier in round 5", vav_rounds_at({70.0, 74.0, 70.5, 71.0, 85.0}), std::nullopt, false,
       ""},
      {"gate over four still fails", vav_rounds_at({70.0, 73.5, 82.0, 71.0, 70.0}), std::nullopt,
       false, ""},
      {"a stop reason among five", stopped_fifth, std::nullopt, false, ""},
      {"four rounds meeting the condition", vav_rounds_at(kHotSecondRound), std::nullopt, false,
       kVavFourRoundPendingText},
      {"four with a stop reason", stopped_four, std::nullopt, false, kVavFourRoundPendingText},
      {"70 71 71 75", vav_rounds_at({70.0, 71.0, 71.0, 75.0}), std::nullopt, false, ""},
      {"steady four", vav_rounds_at({70.0, 70.5, 71.0, 70.2}), std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VavRoundConfirmation result =
        decide_vav_round_confirmation(model, vav_report_of(c.rounds));
    EXPECT_EQ(result.confirmation_excluded_round, c.excluded);
    EXPECT_EQ(result.passed, c.passed);
    EXPECT_EQ(result.summary, gate_summary_of(c.rounds) + c.tail);
  }
}

TEST(VavRoundConfirmation, FifthRoundConfirmsRoundTwo) {
  const std::vector<SensorBaselineRound> rounds = vav_rounds_at({70.0, 76.0, 70.5, 71.0, 70.2});
  const VavRoundConfirmation result =
      decide_vav_round_confirmation(vav_unit_model(), vav_report_of(rounds));
  EXPECT_EQ(result.confirmation_excluded_round, 2u);
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.summary,
            "原四轮第 2 轮为唯一温度 MAD 偏离；已追加第 5 轮并仅用其余 4 轮判定："
            "参考五轮基线质量门通过：功耗残差范围 0.00 W / ≤ 2.00 W，温度原始范围 1.00 °C、"
            "参考残差 1.00 °C / 任一 ≤ 3.00 °C，有效频率范围 0.00 MHz / ≤ 100.00 MHz");
  EXPECT_EQ(result.temperature_range_c, 1.0);
  EXPECT_EQ(result.effective_clock_median_mhz, 4000.0);
}

TEST(VavRoundConfirmation, ARoundWithoutTemperatureLeavesTheRangeAbsent) {
  std::vector<SensorBaselineRound> rounds = vav_rounds_at({70.0, 70.5, 71.0});
  rounds.push_back(vav_round({std::nullopt, 100.0, 4000.0, 100.0}, 4));
  const VavRoundConfirmation result =
      decide_vav_round_confirmation(vav_unit_model(), vav_report_of(rounds));
  EXPECT_EQ(result.temperature_range_c, std::nullopt);
  EXPECT_EQ(result.temperature_residual_range_c, std::nullopt);
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.summary, kReferenceGateMissingData);
}

// Round 1 carries a background load peak: utility 90 but power 110 against the model's
// one-to-one line, so it stands out in power and utility alike.
std::vector<SensorBaselineRound> vav_load_peak_rounds() {
  return {vav_round({70.0, 110.0, 4000.0, 90.0}, 1), vav_round({70.5, 100.0, 4000.0, 100.0}, 2),
          vav_round({71.0, 100.5, 4000.0, 100.5}, 3)};
}

TEST(VavLoadAnomaly, PowerAndUtilityShareTheOutlier) {
  const LoadReferenceModel model = vav_unit_model();
  EXPECT_EQ(vav_load_single_anomaly(vav_load_peak_rounds(), model), (VavLoadAnomaly{true, 0}));

  std::vector<SensorBaselineRound> utility_elsewhere = vav_load_peak_rounds();
  utility_elsewhere[0].report = vav_round({70.0, 110.0, 4000.0, 100.0}).report;
  utility_elsewhere[2].report = vav_round({71.0, 100.5, 4000.0, 80.0}).report;
  std::vector<SensorBaselineRound> clock_too_wide = vav_load_peak_rounds();
  clock_too_wide[1].report = vav_round({70.5, 100.0, 4200.0, 100.0}).report;
  std::vector<SensorBaselineRound> steady = vav_rounds_at({70.0, 70.5, 71.0});
  for (const auto& rounds : {utility_elsewhere, clock_too_wide, steady})
    EXPECT_FALSE(vav_load_single_anomaly(rounds, model).flag);
}

TEST(VavCandidateConfirmation, RoundOneSetAsideOverRoundsTwoToFour) {
  std::vector<SensorBaselineRound> rounds = vav_load_peak_rounds();
  rounds.push_back(vav_round({70.8, 100.2, 4000.0, 100.2}, 4));
  rounds[3].report.error_count = 1;  // the fourth round is not judged for completeness
  const VavRoundConfirmation result =
      decide_vav_candidate_confirmation(vav_unit_model(), vav_report_of(rounds));
  EXPECT_EQ(result.confirmation_excluded_round, 1u);
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.temperature_range_c, std::nullopt);
  const std::vector<SensorBaselineRound> kept(rounds.begin() + 1, rounds.end());
  EXPECT_EQ(result.summary,
            std::string(kCandidatePrefix) + "1" + kCandidateMiddle + gate_summary_of(kept));
}

TEST(VavCandidateConfirmation, ThreeRoundsMeetingTheLoadRuleGetTheBudgetText) {
  const std::vector<SensorBaselineRound> rounds = vav_load_peak_rounds();
  const VavRoundConfirmation result =
      decide_vav_candidate_confirmation(vav_unit_model(), vav_report_of(rounds));
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.confirmation_excluded_round, std::nullopt);
  EXPECT_EQ(result.summary, gate_summary_of(rounds) + kVavCandidatePendingText);
  EXPECT_TRUE(ends_with(result.summary, "未追加第 4 轮"));
}

}  // namespace
}  // namespace kova::tuning::vav

// The baseline run's bounds, warm-up, planned rounds and confirmation round, and the
// two Vav collections built on it, over a scripted round source and a manual clock.
#include "tuning/vav_rounds/vav_collection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/timing/manual_clock.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"
#include "tuning/vav_rounds/vav_quality_gate.h"
#include "vav_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using round_fixture::vav_round;
using round_fixture::vav_rounds_at;
using round_fixture::vav_unit_model;

// Hands out its rounds in order; each capture takes the round's duration on the clock.
class ScriptedRoundSource final : public RoundSource {
 public:
  ScriptedRoundSource(platform::sim::ManualClock& clock, std::vector<SensorBaselineRound> rounds,
                      bool steady = true)
      : clock_(clock), rounds_(std::move(rounds)), steady_(steady) {}

  Result<ThermalWarmupReport> warm_up(const SensorBaselineConfig&) override {
    ++warmups;
    ThermalWarmupReport warmup;
    warmup.steady = steady_;
    return warmup;
  }
  Result<std::optional<SensorBaselineRound>> capture_round(
      std::uint32_t index, const SensorBaselineConfig& config) override {
    ++captures;
    if (index > rounds_.size()) return std::optional<SensorBaselineRound>{};
    clock_.advance(std::chrono::milliseconds(config.duration_ms));
    SensorBaselineRound round = rounds_[index - 1];
    round.index = index;
    return round;
  }
  void summarize(SensorBaselineReport& report) override {
    report.successful_rounds = static_cast<std::uint32_t>(report.rounds.size());
  }

  int warmups = 0;
  int captures = 0;

 private:
  platform::sim::ManualClock& clock_;
  std::vector<SensorBaselineRound> rounds_;
  bool steady_;
};

SensorBaselineConfig vav_plan(std::uint32_t rounds, std::uint64_t duration_ms = 10000,
                              std::uint64_t interval_ms = 1000) {
  return {rounds, duration_ms, interval_ms};
}

// Four rounds with a hot second round, then a fifth that agrees with the rest.
const std::vector<double> kCollectionHotSecond{70.0, 76.0, 70.5, 71.0, 70.2};

TEST(VavSensorBaselineRun, RefusesPlansOutOfBoundsBeforeMeasuring) {
  platform::sim::ManualClock clock;
  struct Case {
    SensorBaselineConfig plan;
    const char* message;
  };
  const Case cases[] = {
      {vav_plan(2), "传感器基线轮数必须位于 3..=5"},
      {vav_plan(6), "传感器基线轮数必须位于 3..=5"},
      {vav_plan(3, 4999), "传感器基线单轮时长必须位于 5000..=60000 ms"},
      {vav_plan(3, 60001), "传感器基线单轮时长必须位于 5000..=60000 ms"},
      {vav_plan(3, 5000, 99), "传感器基线采样间隔必须位于 100..=5000 ms"},
      {vav_plan(3, 60000, 5001), "传感器基线采样间隔必须位于 100..=5000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedRoundSource source(clock, vav_rounds_at({70, 70, 70, 70, 70}));
    const auto report = run_sensor_baseline(c.plan, nullptr, source, clock);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.message);
    EXPECT_EQ(source.warmups, 0);
  }
}

TEST(VavSensorBaselineRun, PredicateOnceOnlyWhenAllCapturedAndSteady) {
  platform::sim::ManualClock clock;
  struct Case {
    const char* name;
    std::size_t available;
    bool steady;
    bool answer;
    int predicate_calls;
    std::size_t rounds;
  };
  const Case cases[] = {
      {"asks and gets the round", 5, true, true, 1, 4},
      {"predicate says no", 5, true, false, 1, 3},
      {"warm-up not steady", 5, false, true, 0, 3},
      {"stopped after two rounds", 2, true, true, 0, 2},
      {"confirmation round not captured", 3, true, true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> temperatures(c.available, 70.0);
    ScriptedRoundSource source(clock, vav_rounds_at(temperatures), c.steady);
    int calls = 0;
    std::vector<std::uint32_t> seen;
    const VavConfirmationPolicy policy{std::nullopt, [&](const auto& rounds) {
                                         ++calls;
                                         for (const auto& r : rounds) seen.push_back(r.index);
                                         return c.answer;
                                       }};
    const auto report = run_sensor_baseline(vav_plan(3), &policy, source, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(calls, c.predicate_calls);
    if (calls) { EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3})); }
    EXPECT_EQ(report->rounds.size(), c.rounds);
    EXPECT_EQ(report->config.rounds, c.rounds == 4 ? 4u : 3u);
    EXPECT_EQ(report->successful_rounds, c.rounds);
  }
}

TEST(VavSensorBaselineRun, BudgetRuleIsStrictAndRefusesOverflow) {
  const std::uint64_t now = 1'000'000'000;
  const std::uint64_t ms = 1'000'000;
  EXPECT_TRUE(confirmation_round_fits(now, 10000, std::nullopt));
  EXPECT_TRUE(confirmation_round_fits(now, 10000, now + 10501 * ms));
  EXPECT_FALSE(confirmation_round_fits(now, 10000, now + 10500 * ms));
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(confirmation_round_fits(max - 100, 10000, max));
}

TEST(VavQualityRounds, RefusesPlansOtherThanFourBeforeAnyRound) {
  platform::sim::ManualClock clock;
  for (std::uint32_t rounds : {3u, 5u}) {
    ScriptedRoundSource source(clock, vav_rounds_at(kCollectionHotSecond));
    const auto report = run_vav_quality_rounds(vav_plan(rounds), vav_unit_model(), source, clock);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, kVavQualityPlanRefused);
    EXPECT_EQ(source.warmups + source.captures, 0);
  }
}

TEST(VavQualityRounds, FifthRoundOnlyForTheTemperatureAnomalyAfterASteadyWarmup) {
  platform::sim::ManualClock clock;
  const LoadReferenceModel model = vav_unit_model();
  {
    ScriptedRoundSource source(clock, vav_rounds_at(kCollectionHotSecond));
    const auto report = run_vav_quality_rounds(vav_plan(4), model, source, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rounds.size(), 5u);
    EXPECT_EQ(report->config.rounds, 5u);
    EXPECT_EQ(decide_vav_round_confirmation(model, *report).confirmation_excluded_round, 2u);
  }
  {
    ScriptedRoundSource source(clock, vav_rounds_at({70.0, 71.0, 73.0, 75.0, 76.0}));
    const auto report = run_vav_quality_rounds(vav_plan(4), model, source, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rounds.size(), 4u);
  }
  {
    ScriptedRoundSource source(clock, vav_rounds_at(kCollectionHotSecond), /*steady=*/false);
    const auto report = run_vav_quality_rounds(vav_plan(4), model, source, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rounds.size(), 4u);
    const VavRoundConfirmation decision = decide_vav_round_confirmation(model, *report);
    EXPECT_FALSE(decision.passed);
    EXPECT_TRUE(decision.summary.ends_with(kVavFourRoundPendingText));
  }
}

TEST(VavCandidateRounds, RefusesPlansOtherThanThree) {
  platform::sim::ManualClock clock;
  for (std::uint32_t rounds : {2u, 4u}) {
    ScriptedRoundSource source(clock, vav_rounds_at({70, 70, 70, 70}));
    const auto report =
        run_candidate_rounds(vav_plan(rounds), vav_unit_model(), std::nullopt, source, clock);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, kVavCandidatePlanRefused);
    EXPECT_EQ(source.warmups + source.captures, 0);
  }
}

TEST(VavCandidateRounds, FourthRoundOnlyWithinTheHoldBudget) {
  // Round 1 carries a load peak; the fourth round agrees with rounds 2 and 3.
  const std::vector<SensorBaselineRound> rounds{
      vav_round({70.0, 110.0, 4000.0, 90.0}), vav_round({70.5, 100.0, 4000.0, 100.0}),
      vav_round({71.0, 100.5, 4000.0, 100.5}), vav_round({70.8, 100.2, 4000.0, 100.2})};
  struct Case {
    const char* name;
    std::uint64_t deadline_after_rounds_ms;
    std::size_t rounds;
  };
  const Case cases[] = {{"11 s", 11000, 4}, {"10.5 s", 10500, 3}, {"10.4 s", 10400, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::ManualClock clock;
    const std::uint64_t deadline =
        clock.monotonic_ns() + 30000ull * 1'000'000 + c.deadline_after_rounds_ms * 1'000'000;
    ScriptedRoundSource source(clock, rounds);
    const auto report =
        run_candidate_rounds(vav_plan(3), vav_unit_model(), deadline, source, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rounds.size(), c.rounds);
    const VavRoundConfirmation decision =
        decide_vav_candidate_confirmation(vav_unit_model(), *report);
    if (c.rounds == 4) {
      EXPECT_EQ(decision.confirmation_excluded_round, 1u);
    } else {
      EXPECT_TRUE(decision.summary.ends_with(kVavCandidatePendingText));
    }
  }
}

}  // namespace
}  // namespace kova::tuning::vav

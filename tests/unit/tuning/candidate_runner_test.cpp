// What the commands cannot send: outcomes whose number is not finite, and runs whose
// fields contradict each other (the runner judges them by its rules alone).
#include "tuning/candidate_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tuning/candidate_replay.h"

namespace kova::tuning {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

CandidateSearchPlan ascending(std::vector<double> values) {
  CandidateSearchPlan plan;
  plan.values = std::move(values);
  plan.direction = "ascending";
  return plan;
}

TEST(CandidateNumbers, ANonFiniteScoreOrTemperatureIsRefusedWithoutAPartialResult) {
  auto run = prepare_candidate_run(ascending({1, 2}));
  ASSERT_TRUE(run);
  auto testing = step_candidate_runner(*run, action::SnapshotReady{});
  ASSERT_TRUE(testing);
  struct Case {
    ReplayOutcome outcome;
    const char* message;
  };
  const Case cases[] = {
      {outcome::Passed{std::nan("")}, "Passed score 必须是有限数"},
      {outcome::Passed{-kInf}, "Passed score 必须是有限数"},
      {outcome::TemperatureExceeded{kInf}, "温度结果必须是有限数"},
  };
  for (const Case& c : cases) {
    const auto stepped = step_candidate_runner(*testing, action::SubmitOutcome{c.outcome});
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().message, c.message);
    // The steps gathered before the bad outcome are dropped with it.
    const auto replayed =
        replay_candidate_outcomes(ascending({1, 2}), {outcome::Passed{0.5}, c.outcome});
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().message, c.message);
  }
}

TEST(CandidateRunnerRules, OnlyTheSnapshotLooksAtTheCasePhaseAndNoOutcomeGoesOnAsAPass) {
  auto run = prepare_candidate_run(ascending({1, 2}));
  ASSERT_TRUE(run);
  // A forged run: its status says testing while its case was never started.
  run->status = CandidateTestPhase::testing;
  auto submitted = step_candidate_runner(*run, action::SubmitOutcome{outcome::ExternalOverride{}});
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->cases[0].phase, CandidateTestPhase::recovery_required);
  // A restoration confirmed for a case that holds no outcome moves on.
  run->status = CandidateTestPhase::recovery_required;
  auto confirmed = step_candidate_runner(*run, action::ConfirmRecovery{true});
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->current_index, 1u);
  EXPECT_EQ(confirmed->status, CandidateTestPhase::snapshot_required);
  EXPECT_FALSE(confirmed->terminal_reason);
}

}  // namespace
}  // namespace kova::tuning

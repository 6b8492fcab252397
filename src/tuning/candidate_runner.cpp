/*
 * Tests a plan's candidates one at a time as a state machine: snapshot, test, outcome, confirmed
 * recovery, then the next candidate or the end. The caller passes the run back in with each action
 * and gets the changed run or a refusal. The run's status and the current case's phase move
 * together until recovery is confirmed, where they part.
 */
#include "tuning/candidate_runner.h"

#include <cstddef>
#include <type_traits>

namespace kova::tuning {
namespace {

using Phase = CandidateTestPhase;

// Each step changes `run`, a copy owned by the step, only once it accepts the action.
Result<void> take_snapshot(CandidateTestRun& run, std::size_t index) {
  CandidateTestCase& current = run.cases[index];
  if (run.status != Phase::snapshot_required || current.phase != Phase::snapshot_required)
    return fail("当前候选不在快照准备阶段");
  run.status = current.phase = Phase::testing;
  return {};
}

// Only the run's status is consulted: a case phase that contradicts it is not judged.
Result<void> submit(CandidateTestRun& run, std::size_t index, const ReplayOutcome& outcome) {
  if (run.status != Phase::testing) return fail("当前候选不在测试阶段");
  if (auto number = check_outcome_number(outcome); !number) return number;
  CandidateTestCase& current = run.cases[index];
  current.outcome = outcome;
  // A failing outcome does not halt the run yet; recovery has to be confirmed first, and confirm
  // then reads the stored outcome.
  run.status = current.phase = Phase::recovery_required;
  return {};
}

Result<void> confirm(CandidateTestRun& run, std::size_t index, bool verified) {
  if (run.status != Phase::recovery_required) return fail("当前候选不在恢复阶段");
  CandidateTestCase& current = run.cases[index];
  // An unconfirmed recovery halts the run even if the candidate passed.
  if (!verified) {
    run.status = current.phase = Phase::halted;
    run.terminal_reason = kRunnerRecoveryFailed;
    return {};
  }
  current.recovery_verified = true;
  current.phase = Phase::recovery_verified;
  // A case that holds no outcome goes on as a pass would.
  if (current.outcome && !is_pass(*current.outcome)) {
    // current_index stays on the halted case, so later actions are refused by the phase checks in
    // the steps.
    run.status = Phase::halted;
    run.terminal_reason = kRunnerStopCondition;
  } else if (index + 1 < run.cases.size()) {
    // With three cases, a pass at index 0 moves to index 1 and asks for its snapshot; a pass at
    // index 2 falls to the branch below.
    run.current_index = index + 1;
    run.status = run.cases[index + 1].phase = Phase::snapshot_required;
  } else {
    // Without a current index, step_candidate_runner refuses any further action.
    run.current_index.reset();
    run.status = Phase::complete;
    run.terminal_reason = kRunnerComplete;
  }
  return {};
}

}  // namespace

Result<CandidateTestRun> prepare_candidate_run(const CandidateSearchPlan& plan) {
  if (auto checked = check_plan_for_runner(plan); !checked) return std::unexpected(checked.error());
  CandidateTestRun run;
  run.domain = plan.domain;
  // The plan check has ruled out an empty list, so case 0 exists.
  run.current_index = 0;
  run.cases.reserve(plan.values.size());
  for (std::size_t i = 0; i < plan.values.size(); ++i) {
    run.cases.push_back(CandidateTestCase{.sequence = i + 1, .candidate = plan.values[i]});
  }
  return run;
}

Result<CandidateTestRun> step_candidate_runner(CandidateTestRun run, const RunnerAction& action) {
  // This bound lets the steps index run.cases without checks of their own.
  if (!run.current_index || *run.current_index >= run.cases.size())
    return fail("测试编排已结束，没有当前候选");
  const auto index = static_cast<std::size_t>(*run.current_index);
  const Result<void> stepped = std::visit(
      [&](const auto& a) -> Result<void> {
        using A = std::remove_cvref_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::SnapshotReady>) {
          return take_snapshot(run, index);
        } else if constexpr (std::is_same_v<A, action::SubmitOutcome>) {
          return submit(run, index, a.outcome);
        } else {
          return confirm(run, index, a.verified);
        }
      },
      action);
  if (!stepped) return std::unexpected(stepped.error());
  return run;
}

}  // namespace kova::tuning

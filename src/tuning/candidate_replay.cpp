/*
 * Pairs each outcome with the plan value at the same position, after checking the plan and the
 * list lengths, and ends the report at the first outcome that is not a pass.
 */
#include "tuning/candidate_replay.h"

#include <cstddef>

namespace kova::tuning {

Result<CandidateReplayReport> replay_candidate_outcomes(
    const CandidateSearchPlan& plan, const std::vector<ReplayOutcome>& outcomes) {
  if (auto checked = check_plan_for_replay(plan); !checked) return std::unexpected(checked.error());
  if (outcomes.empty()) return fail("结果回放至少需要一个结果");
  // Fewer outcomes than values are fine, but more would index past plan.values in the loop.
  if (outcomes.size() > plan.values.size()) return fail("回放结果数量超过候选值数量");
  CandidateReplayReport report;
  report.domain = plan.domain;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (auto number = check_outcome_number(outcomes[i]); !number)
      return std::unexpected(number.error());
    const bool passed = is_pass(outcomes[i]);
    report.steps.push_back({i + 1, plan.values[i], outcomes[i], passed ? "continue" : "stop"});
    // The outcomes after a stop are not looked at.
    if (!passed) {
      report.status = "stopped";
      report.stopped_at = i + 1;
      report.reason = kReplayStopped;
      return report;
    }
  }
  // Reached only when every outcome passed: for five values, three outcomes await more and five
  // complete the replay.
  const bool every_value = outcomes.size() == plan.values.size();
  report.status = every_value ? "complete" : "awaiting_more_results";
  report.reason = every_value ? kReplayComplete : kReplayAwaiting;
  return report;
}

}  // namespace kova::tuning

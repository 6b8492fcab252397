/*
 * Decides whether a candidate plan may be run or replayed, and whether the number inside an
 * outcome is usable. Both plan checks go from version to status and size, then to the values and
 * their direction, and the first failure picks the message.
 */
#include "tuning/candidate_plan.h"

#include <cmath>
#include <cstddef>

namespace kova::tuning {
namespace {

constexpr const char* kUnsupportedVersion = "不支持的候选计划版本";
constexpr const char* kDirectionOrOrder = "候选计划方向未知或序列不是严格单调";

bool all_finite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// A known direction whose every neighbour moves strictly that way.
bool strictly_monotone(const std::vector<double>& values, const std::string& direction) {
  const bool ascending = direction == "ascending";
  if (!ascending && direction != "descending") return false;
  for (std::size_t i = 1; i < values.size(); ++i) {
    // The negated comparisons refuse equal neighbours too: ascending 10, 12, 12 fails at the third
    // value. A single value passes once its direction is known.
    if (ascending ? !(values[i] > values[i - 1]) : !(values[i] < values[i - 1])) return false;
  }
  return true;
}

}  // namespace

// Only a score or a temperature is tested; get_if yields null for the other outcomes, which pass.
Result<void> check_outcome_number(const ReplayOutcome& o) {
  if (const auto* passed = std::get_if<outcome::Passed>(&o);
      passed && !std::isfinite(passed->score))
    return fail("Passed score 必须是有限数");
  if (const auto* hot = std::get_if<outcome::TemperatureExceeded>(&o);
      hot && !std::isfinite(hot->temperature_c))
    return fail("温度结果必须是有限数");
  return {};
}

Result<void> check_plan_for_runner(const CandidateSearchPlan& plan) {
  if (plan.schema_version != 1) return fail(kUnsupportedVersion);
  if (plan.status != CandidatePlanStatus::ready || plan.values.empty() ||
      plan.values.size() > kMaxPlanValues)
    return fail("候选计划未就绪或数量超出限制");
  if (!all_finite(plan.values)) return fail("候选计划包含非法数值");
  if (!strictly_monotone(plan.values, plan.direction)) return fail(kDirectionOrOrder);
  return {};
}

// With 41 finite values in a ready plan, the runner reports its status-and-count message, while
// this check reports the one for illegal numbers or too many candidates.
Result<void> check_plan_for_replay(const CandidateSearchPlan& plan) {
  if (plan.schema_version != 1) return fail(kUnsupportedVersion);
  if (plan.status != CandidatePlanStatus::ready || plan.values.empty())
    return fail("候选计划未就绪，不能进行结果回放");
  if (plan.values.size() > kMaxPlanValues || !all_finite(plan.values))
    return fail("候选计划包含非法数值或超过 40 个候选");
  if (!strictly_monotone(plan.values, plan.direction)) return fail(kDirectionOrOrder);
  return {};
}

}  // namespace kova::tuning

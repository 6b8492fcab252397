#pragma once
// The candidate replay: what a candidate run would have done with a list of recorded
// outcomes, walked in order against a plan's values with the runner's stop rule (only
// a pass goes on). Pure computation; nothing reaches the hardware.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "tuning/candidate_plan.h"

namespace kova::tuning {

struct CandidateReplayStep {
  std::uint64_t sequence = 0;  // outcome position, from 1; also its candidate's
  double candidate = 0;
  ReplayOutcome outcome;
  std::string decision;  // "continue" or "stop"

  static auto json_record() {
    using S = CandidateReplayStep;
    return json::record<S>("CandidateReplayStep", json::field("sequence", &S::sequence),
                           json::field("candidate", &S::candidate),
                           json::field("outcome", &S::outcome),
                           json::field("decision", &S::decision));
  }
};

struct CandidateReplayReport {
  std::uint32_t schema_version = 1;
  ParameterDomain domain = ParameterDomain::amd_curve_optimizer;
  std::string status;  // "complete", "awaiting_more_results" or "stopped"
  std::vector<CandidateReplayStep> steps;
  std::optional<std::uint64_t> stopped_at;  // the stopping step's sequence
  std::string reason;

  static auto json_record() {
    using R = CandidateReplayReport;
    return json::record<R>(
        "CandidateReplayReport", json::field("schema_version", &R::schema_version),
        json::field("domain", &R::domain), json::field("status", &R::status),
        json::field("steps", &R::steps), json::optional_field("stopped_at", &R::stopped_at),
        json::field("reason", &R::reason));
  }
};

inline constexpr const char* kReplayComplete =
    "所有候选结果均通过；这只是回放结果，不代表已应用硬件";
inline constexpr const char* kReplayAwaiting = "当前结果均通过，等待后续候选结果；这只是回放结果";
inline constexpr const char* kReplayStopped = "遇到失败、温度、WHEA 或外部改写结果，回放立即停止";

// The report, or a refusal with no partial report.
Result<CandidateReplayReport> replay_candidate_outcomes(const CandidateSearchPlan& plan,
                                                        const std::vector<ReplayOutcome>& outcomes);

}  // namespace kova::tuning

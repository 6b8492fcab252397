#pragma once
// The candidate runner: a pure state machine over a test run that the front end holds
// between steps. Each candidate passes three gates: a snapshot of the original value
// before its test, its outcome after, and the confirmed restoration before the next
// one. Anything but a pass, or a restoration not confirmed, ends the run. The runner
// touches no hardware and never enables writing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "tuning/candidate_plan.h"

namespace kova::tuning {

enum class CandidateTestPhase {
  snapshot_required,
  testing,
  recovery_required,
  recovery_verified,
  complete,
  halted
};

struct CandidateTestCase {
  std::uint64_t sequence = 0;  // plan position, from 1
  double candidate = 0;
  CandidateTestPhase phase = CandidateTestPhase::snapshot_required;
  std::optional<ReplayOutcome> outcome;
  bool recovery_verified = false;

  static auto json_record() {
    using C = CandidateTestCase;
    return json::record<C>("CandidateTestCase", json::field("sequence", &C::sequence),
                           json::field("candidate", &C::candidate), json::field("phase", &C::phase),
                           json::optional_field("outcome", &C::outcome),
                           json::field("recovery_verified", &C::recovery_verified));
  }
};

struct CandidateTestRun {
  std::uint32_t schema_version = 1;
  ParameterDomain domain = ParameterDomain::amd_curve_optimizer;
  bool write_enabled = false;  // carried as it comes; the runner never writes hardware
  CandidateTestPhase status = CandidateTestPhase::snapshot_required;
  std::optional<std::uint64_t> current_index;  // none once every candidate completed
  std::vector<CandidateTestCase> cases;
  std::optional<std::string> terminal_reason;

  static auto json_record() {
    using R = CandidateTestRun;
    return json::record<R>(
        "CandidateTestRun", json::field("schema_version", &R::schema_version),
        json::field("domain", &R::domain), json::field("write_enabled", &R::write_enabled),
        json::field("status", &R::status), json::optional_field("current_index", &R::current_index),
        json::field("cases", &R::cases),
        json::optional_field("terminal_reason", &R::terminal_reason));
  }
};

namespace action {

struct SnapshotReady {
  static constexpr std::string_view json_variant = "snapshot_ready";
};
struct SubmitOutcome {
  static constexpr std::string_view json_variant = "submit_outcome";
  ReplayOutcome outcome;
  static auto json_record() {
    return json::record<SubmitOutcome>("SubmitOutcome",
                                       json::field("outcome", &SubmitOutcome::outcome));
  }
};
struct ConfirmRecovery {
  static constexpr std::string_view json_variant = "confirm_recovery";
  bool verified = false;
  static auto json_record() {
    return json::record<ConfirmRecovery>("ConfirmRecovery",
                                         json::field("verified", &ConfirmRecovery::verified));
  }
};

}  // namespace action

using RunnerAction =
    std::variant<action::SnapshotReady, action::SubmitOutcome, action::ConfirmRecovery>;

inline constexpr const char* kRunnerComplete = "所有候选均完成测试并确认恢复";
inline constexpr const char* kRunnerStopCondition =
    "候选结果触发停止条件，恢复已确认，后续候选不再执行";
inline constexpr const char* kRunnerRecoveryFailed = "候选结束后的原值恢复或回读未通过";

// A new run over a plan that passes the runner's check, or that check's refusal.
Result<CandidateTestRun> prepare_candidate_run(const CandidateSearchPlan& plan);

// The run after `action`, or a refusal that leaves the caller's run as it was.
Result<CandidateTestRun> step_candidate_runner(CandidateTestRun run, const RunnerAction& action);

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::CandidateTestPhase> {
  using P = kova::tuning::CandidateTestPhase;
  static constexpr std::pair<std::string_view, P> variants[] = {
      {"snapshot_required", P::snapshot_required},
      {"testing", P::testing},
      {"recovery_required", P::recovery_required},
      {"recovery_verified", P::recovery_verified},
      {"complete", P::complete},
      {"halted", P::halted}};
};

template <>
struct kova::json::ExternallyTagged<kova::tuning::RunnerAction> {
  static constexpr std::string_view name = "RunnerAction";
};

/*
 * Moves a calibration session through created, warmup, load, cooldown, evaluating and completed,
 * with failed and cancelled as the other ends. apply_session_event picks the handler for an event,
 * and the handler checks the current phase before it writes, so the order of events is enforced
 * here. Samples gather in the three middle phases, a finished workload report ends the load, and
 * the end of cooldown feeds both to the baseline analysis and then to the stability evaluation. A
 * checkpoint copies this state out, and a restore lays it over a newly started session.
 */
#include "tuning/calibration_session.h"

#include <type_traits>
#include <utility>

#include "core/text.h"
#include "tuning/baseline/analysis.h"
#include "tuning/stability_evaluation.h"

namespace kova::tuning {
namespace {

constexpr const char* kSampleRefused = "当前阶段不能接收传感器样本";

// The refusal names both the current and the required phase and leaves the session as it was, so
// handlers can return it directly.
Result<void> require_phase(const CalibrationSession& session, SessionPhase required) {
  if (session.phase == required) return {};
  return fail("会话阶段错误：当前 " + std::string(session_phase_display(session.phase)) +
              "，要求 " + std::string(session_phase_display(required)));
}

// A run_id made only of whitespace counts as empty. Restored sessions pass these checks too,
// because the restore goes through start_calibration_session.
Result<void> check_config(const SessionConfig& config) {
  if (text::trim_unicode_space(config.run_id).empty()) return fail("校准会话 run_id 不能为空");
  if (!config.sensor_source.read_only) return fail("校准会话只接受只读传感器来源");
  return {};
}

// FILETIME counts 100 ns ticks, so 10,000 of them make a millisecond: 25,000 ticks past the Unix
// epoch give 2. The comparison comes first because the unsigned subtraction would wrap for an
// earlier time; the epoch itself gives 0, not an empty result.
std::optional<std::uint64_t> start_time(platform::Clock& clock) {
  const std::uint64_t filetime = clock.precise_filetime();
  if (filetime < platform::kFiletimeUnixEpoch) return std::nullopt;
  return (filetime - platform::kFiletimeUnixEpoch) / 10'000;
}

Result<void> accept_sample(CalibrationSession& session, baseline::BaselineSample sample) {
  if (session.phase != SessionPhase::warmup && session.phase != SessionPhase::load &&
      session.phase != SessionPhase::cooldown)
    return fail(kSampleRefused);
  // Equal times are refused as well: after a sample at 1000 ms, 1000 fails and 1001 passes. The
  // rule also holds across a phase change, since the three phases append to one list.
  if (!session.samples.empty() && sample.elapsed_ms <= session.samples.back().elapsed_ms)
    return fail("会话样本 elapsed_ms 必须严格递增");
  session.samples.push_back(std::move(sample));
  return {};
}

// A workload that did not complete still returns success once the session is marked failed,
// because the event itself was handled. Callers have to read the phase to notice it; the report is
// dropped in that case.
Result<void> complete_workload(CalibrationSession& session, workload::WorkloadReport report) {
  if (auto in_load = require_phase(session, SessionPhase::load); !in_load) return in_load;
  if (report.status != workload::WorkloadStatus::Completed)
    return fail_calibration_session(session, "workload_failed", "固定工作量没有完成");
  session.workload = std::move(report);
  session.phase = SessionPhase::cooldown;
  return {};
}

Result<void> evaluate(CalibrationSession& session) {
  if (auto in_cooldown = require_phase(session, SessionPhase::cooldown); !in_cooldown)
    return in_cooldown;
  // Events alone cannot reach cooldown without a workload, but a restored checkpoint can, since
  // the restore does not check that phase for one. Testing before the phase changes leaves the
  // session in cooldown on refusal.
  if (!session.workload) return fail("冷却阶段缺少工作量结果");
  session.phase = SessionPhase::evaluating;
  // The capture takes copies of the samples and settings, so the session still holds them if the
  // analysis refuses.
  baseline::BaselineCapture capture{baseline::kBaselineCaptureSchema, session.config.run_id,
                                    session.started_at_unix_ms,       session.config.sensor_source,
                                    session.config.baseline,          session.samples};
  auto report = baseline::analyze_baseline(std::move(capture));
  if (!report) return std::unexpected(std::move(report.error()));
  // The evaluation reads the baseline report in place, so it has to run before the report is moved
  // into the session.
  StabilityEvaluationReport stability =
      evaluate_stability({*session.workload, *report, session.config.require_effective_clock,
                          session.config.require_package_power});
  session.baseline_report = std::move(*report);
  session.stability_report = std::move(stability);
  // Set last, when both reports are stored; a completed checkpoint lacking either one is refused
  // on restore.
  session.phase = SessionPhase::completed;
  return {};
}

// A session that has already ended keeps its first terminal_reason.
Result<void> cancel(CalibrationSession& session, std::string reason) {
  if (session_phase_is_terminal(session.phase)) return fail("终止会话不能重复取消");
  session.phase = SessionPhase::cancelled;
  session.terminal_reason = std::move(reason);
  return {};
}

}  // namespace

// The configuration is checked before the clock is read. The session comes back in the created
// phase and takes no samples until Begin moves it to warmup.
Result<CalibrationSession> start_calibration_session(SessionConfig config, platform::Clock& clock) {
  if (auto checked = check_config(config); !checked) return std::unexpected(checked.error());
  CalibrationSession session;
  session.started_at_unix_ms = start_time(clock);
  session.config = std::move(config);
  return session;
}

Result<void> apply_session_event(CalibrationSession& session, SessionEvent event) {
  namespace e = session_event;
  // The event is moved in so that payloads pass to the session without a copy. The branches need
  // if constexpr because each one uses members that other event types lack.
  return std::visit(
      [&session](auto&& step) -> Result<void> {
        using Step = std::remove_cvref_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, e::Begin>) {
          if (auto ok = require_phase(session, SessionPhase::created); !ok) return ok;
          session.phase = SessionPhase::warmup;
          return {};
        } else if constexpr (std::is_same_v<Step, e::WarmupComplete>) {
          if (auto ok = require_phase(session, SessionPhase::warmup); !ok) return ok;
          session.phase = SessionPhase::load;
          return {};
        } else if constexpr (std::is_same_v<Step, e::Sample>) {
          return accept_sample(session, std::move(step.payload));
        } else if constexpr (std::is_same_v<Step, e::WorkloadComplete>) {
          return complete_workload(session, std::move(step.payload));
        } else if constexpr (std::is_same_v<Step, e::CooldownComplete>) {
          return evaluate(session);
        } else if constexpr (std::is_same_v<Step, e::Cancel>) {
          return cancel(session, std::move(step.reason));
        } else {
          // Takes whatever event type the branches above do not name, so a new type without code
          // and detail fails to compile here.
          return fail_calibration_session(session, step.code, step.detail);
        }
      },
      std::move(event));
}

// Success means the failure was recorded, not that the session is well. The code and detail are
// joined, so "workload_failed" gives a reason starting with "workload_failed: ".
Result<void> fail_calibration_session(CalibrationSession& session, std::string_view code,
                                      std::string_view detail) {
  if (session_phase_is_terminal(session.phase)) return fail("终止会话不能重复报错");
  session.phase = SessionPhase::failed;
  session.terminal_reason = std::string(code) + ": " + std::string(detail);
  return {};
}

// Copies the state, so the session can go on afterwards. The values are given by position and must
// follow the field order of SessionCheckpoint; the start time is not among them.
SessionCheckpoint take_session_checkpoint(const CalibrationSession& session) {
  return SessionCheckpoint{
      kSessionSchema,           session.config,         session.phase,
      session.samples,          session.workload,       session.baseline_report,
      session.stability_report, session.terminal_reason};
}

Result<CalibrationSession> restore_calibration_session(SessionCheckpoint checkpoint,
                                                       platform::Clock& clock) {
  if (checkpoint.schema_version != kSessionSchema) return fail("不支持的校准会话 checkpoint 版本");
  auto session = start_calibration_session(std::move(checkpoint.config), clock);
  if (!session) return session;
  // Refuses phases whose records contradict them: created must hold no samples or workload,
  // evaluating needs a workload, completed needs both reports. Other phases are taken as they
  // come.
  switch (checkpoint.phase) {
    case SessionPhase::created:
      if (!checkpoint.samples.empty() || checkpoint.workload)
        return fail("Created 会话不能包含采样或工作量结果");
      break;
    case SessionPhase::evaluating:
      if (!checkpoint.workload) return fail("Evaluating 会话缺少工作量结果");
      break;
    case SessionPhase::completed:
      if (!checkpoint.baseline_report || !checkpoint.stability_report)
        return fail("Completed 会话缺少最终判定报告");
      break;
    default:
      break;
  }
  session->phase = checkpoint.phase;
  session->samples = std::move(checkpoint.samples);
  session->workload = std::move(checkpoint.workload);
  session->baseline_report = std::move(checkpoint.baseline_report);
  session->stability_report = std::move(checkpoint.stability_report);
  session->terminal_reason = std::move(checkpoint.terminal_reason);
  return session;
}

// Carries the number of samples rather than the samples, and can be called in any phase.
SessionReport finish_session_report(const CalibrationSession& session) {
  return SessionReport{kSessionSchema,          session.config.run_id,    session.phase,
                       session.baseline_report, session.stability_report, session.samples.size(),
                       session.terminal_reason};
}

}  // namespace kova::tuning

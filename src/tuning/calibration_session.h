#pragma once
// One calibration session in memory: started from its configuration, driven event by
// event through warm-up, load and cool-down, then judged by the baseline analysis and
// the stability evaluation. It can be written out as a checkpoint and rebuilt from
// one. It touches no file; its only outside input is the clock, read at start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"
#include "tuning/session_records.h"

namespace kova::tuning {

struct CalibrationSession {
  // Unix milliseconds of the start (or of the restore); none before 1970.
  std::optional<std::uint64_t> started_at_unix_ms;
  SessionConfig config;
  SessionPhase phase = SessionPhase::created;
  std::vector<baseline::BaselineSample> samples;
  std::optional<workload::WorkloadReport> workload;
  std::optional<baseline::BaselineReport> baseline_report;
  std::optional<StabilityEvaluationReport> stability_report;
  std::optional<std::string> terminal_reason;
};

Result<CalibrationSession> start_calibration_session(SessionConfig config, platform::Clock& clock);

// On a refusal the session is unchanged, except that a refused baseline analysis
// leaves it in "evaluating".
Result<void> apply_session_event(CalibrationSession& session, SessionEvent event);

Result<void> fail_calibration_session(CalibrationSession& session, std::string_view code,
                                      std::string_view detail);

SessionCheckpoint take_session_checkpoint(const CalibrationSession& session);

// A restored session takes a new start time from the clock.
Result<CalibrationSession> restore_calibration_session(SessionCheckpoint checkpoint,
                                                       platform::Clock& clock);

SessionReport finish_session_report(const CalibrationSession& session);

}  // namespace kova::tuning

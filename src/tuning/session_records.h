#pragma once
// The JSON records of a calibration session: its configuration, the events that drive
// it, a recorded run to replay, the resumable checkpoint and the final report. Written
// pretty-printed with every field (absent ones as null); read with unknown keys
// ignored and missing optionals as none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/externally_tagged.h"
#include "json/record.h"
#include "tuning/baseline/capture.h"
#include "tuning/baseline/report.h"
#include "tuning/sensor_source.h"
#include "tuning/stability_records.h"
#include "tuning/workload/workload_report.h"

namespace kova::tuning {

enum class SessionPhase : std::uint8_t {
  created,
  warmup,
  load,
  cooldown,
  evaluating,
  completed,
  cancelled,
  failed
};

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::SessionPhase> {
  using P = kova::tuning::SessionPhase;
  static constexpr std::pair<std::string_view, P> variants[] = {
      {"created", P::created},     {"warmup", P::warmup},         {"load", P::load},
      {"cooldown", P::cooldown},   {"evaluating", P::evaluating}, {"completed", P::completed},
      {"cancelled", P::cancelled}, {"failed", P::failed}};
};

namespace kova::tuning {

// "Warmup", "Cooldown"...: the form messages name a phase by.
std::string_view session_phase_display(SessionPhase phase);
bool session_phase_is_terminal(SessionPhase phase);

struct SessionConfig {
  std::string run_id;
  SensorSource sensor_source;
  baseline::BaselineConfig baseline;
  bool require_effective_clock = false;
  bool require_package_power = false;

  bool operator==(const SessionConfig&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SessionConfig;
    return record<S>("SessionConfig", field("run_id", &S::run_id),
                     field("sensor_source", &S::sensor_source), field("baseline", &S::baseline),
                     field("require_effective_clock", &S::require_effective_clock),
                     field("require_package_power", &S::require_package_power));
  }
};

namespace session_event {

struct Begin {
  static constexpr std::string_view json_variant = "Begin";
  bool operator==(const Begin&) const = default;
};
struct WarmupComplete {
  static constexpr std::string_view json_variant = "WarmupComplete";
  bool operator==(const WarmupComplete&) const = default;
};
struct Sample {
  static constexpr std::string_view json_variant = "Sample";
  using Payload = baseline::BaselineSample;
  Payload payload;
  bool operator==(const Sample&) const = default;
};
struct WorkloadComplete {
  static constexpr std::string_view json_variant = "WorkloadComplete";
  using Payload = workload::WorkloadReport;
  Payload payload;
  bool operator==(const WorkloadComplete&) const = default;
};
struct CooldownComplete {
  static constexpr std::string_view json_variant = "CooldownComplete";
  bool operator==(const CooldownComplete&) const = default;
};
struct Cancel {
  static constexpr std::string_view json_variant = "Cancel";
  std::string reason;
  bool operator==(const Cancel&) const = default;
  static auto json_record() {
    return json::record<Cancel>("Cancel", json::field("reason", &Cancel::reason));
  }
};
struct Fault {
  static constexpr std::string_view json_variant = "Fault";
  std::string code;
  std::string detail;
  bool operator==(const Fault&) const = default;
  static auto json_record() {
    return json::record<Fault>("Fault", json::field("code", &Fault::code),
                               json::field("detail", &Fault::detail));
  }
};

}  // namespace session_event

using SessionEvent =
    std::variant<session_event::Begin, session_event::WarmupComplete, session_event::Sample,
                 session_event::WorkloadComplete, session_event::CooldownComplete,
                 session_event::Cancel, session_event::Fault>;

}  // namespace kova::tuning

template <>
struct kova::json::ExternallyTagged<kova::tuning::SessionEvent> {
  static constexpr std::string_view name = "SessionEvent";
};

namespace kova::tuning {

struct SessionReplayInput {
  SessionConfig config;
  std::vector<SessionEvent> events;

  static auto json_record() {
    using I = SessionReplayInput;
    return json::record<I>("SessionReplayInput", json::field("config", &I::config),
                           json::field("events", &I::events));
  }
};

inline constexpr std::uint32_t kSessionSchema = 1;

struct SessionCheckpoint {
  std::uint32_t schema_version = kSessionSchema;
  SessionConfig config;
  SessionPhase phase = SessionPhase::created;
  std::vector<baseline::BaselineSample> samples;
  std::optional<workload::WorkloadReport> workload;
  std::optional<baseline::BaselineReport> baseline_report;
  std::optional<StabilityEvaluationReport> stability_report;
  std::optional<std::string> terminal_reason;

  bool operator==(const SessionCheckpoint&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SessionCheckpoint;
    return record<S>("SessionCheckpoint", field("schema_version", &S::schema_version),
                     field("config", &S::config), field("phase", &S::phase),
                     field("samples", &S::samples), optional_field("workload", &S::workload),
                     optional_field("baseline_report", &S::baseline_report),
                     optional_field("stability_report", &S::stability_report),
                     optional_field("terminal_reason", &S::terminal_reason));
  }
};

struct SessionReport {
  std::uint32_t schema_version = kSessionSchema;
  std::string run_id;
  SessionPhase phase = SessionPhase::created;
  std::optional<baseline::BaselineReport> baseline;
  std::optional<StabilityEvaluationReport> stability;
  std::uint64_t samples = 0;
  std::optional<std::string> terminal_reason;

  bool operator==(const SessionReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SessionReport;
    return record<S>("SessionReport", field("schema_version", &S::schema_version),
                     field("run_id", &S::run_id), field("phase", &S::phase),
                     optional_field("baseline", &S::baseline),
                     optional_field("stability", &S::stability), field("samples", &S::samples),
                     optional_field("terminal_reason", &S::terminal_reason));
  }
};

// Whole documents; the error is the JSON reader's message with its line and column.
Result<SessionReplayInput> deserialize_session_replay_input(std::string_view text);
Result<SessionCheckpoint> deserialize_session_checkpoint(std::string_view text);
Result<SessionReport> deserialize_session_report(std::string_view text);

// Pretty-printed, two-space indented, no trailing newline.
std::string serialize_session_checkpoint(const SessionCheckpoint& checkpoint);
std::string serialize_session_report(const SessionReport& report);

}  // namespace kova::tuning

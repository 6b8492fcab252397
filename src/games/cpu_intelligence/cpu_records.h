#pragma once
// The calibration's records as they stand in its two documents and its answers. On
// disk the keys keep this declaration order; answers sort them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kova::games {

// One CPU Set's calibration result: its topology fields at calibration time, then
// the measurement. An unmeasured CPU Set has sample_count 0, zero measured values
// and both variations at 100.
struct CpuQuality {
  std::uint32_t cpu_set_id = 0;
  std::uint8_t logical_processor_index = 0;
  std::uint8_t core_index = 0;
  std::uint16_t group = 0;
  std::uint8_t llc = 0;
  std::uint8_t numa = 0;
  std::uint8_t efficiency_class = 0;
  std::uint8_t scheduling_class = 0;
  bool parked = false;
  bool allocated = false;
  double throughput_score = 0;
  double throughput_variation_pct = 100;
  double repeat_variation_pct = 100;
  std::uint32_t throughput_rounds = 0;
  std::uint64_t wake_p50_us = 0;
  std::uint64_t wake_p99_us = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t anomaly_count = 0;
  std::uint64_t iterations = 0;
  double quality_score = 0;

  bool operator==(const CpuQuality&) const = default;

  static auto json_record() {
    using Q = CpuQuality;
    using json::field;
    return json::record<Q>(
        "CpuQuality", field("cpu_set_id", &Q::cpu_set_id),
        field("logical_processor_index", &Q::logical_processor_index), field("core_index", &Q::core_index),
        field("group", &Q::group), field("llc", &Q::llc), field("numa", &Q::numa),
        field("efficiency_class", &Q::efficiency_class), field("scheduling_class", &Q::scheduling_class),
        field("parked", &Q::parked), field("allocated", &Q::allocated),
        field("throughput_score", &Q::throughput_score),
        field("throughput_variation_pct", &Q::throughput_variation_pct),
        json::field_or("repeat_variation_pct", &Q::repeat_variation_pct, 0.0),
        field("throughput_rounds", &Q::throughput_rounds), field("wake_p50_us", &Q::wake_p50_us),
        field("wake_p99_us", &Q::wake_p99_us), field("sample_count", &Q::sample_count),
        field("anomaly_count", &Q::anomaly_count), field("iterations", &Q::iterations),
        field("quality_score", &Q::quality_score));
  }
};

// One proposed split of the CPU Sets between a game and the rest of the system.
struct CpuCandidate {
  std::string id;
  std::string label;
  std::string description;
  std::vector<std::uint32_t> cpu_set_ids;
  std::vector<std::uint32_t> background_cpu_set_ids;
  std::string confidence;
  std::vector<std::string> reasons;

  bool operator==(const CpuCandidate&) const = default;

  static auto json_record() {
    using C = CpuCandidate;
    using json::field;
    return json::record<C>("CpuCandidate", field("id", &C::id), field("label", &C::label),
                           field("description", &C::description), field("cpu_set_ids", &C::cpu_set_ids),
                           field("background_cpu_set_ids", &C::background_cpu_set_ids),
                           field("confidence", &C::confidence), field("reasons", &C::reasons));
  }
};

// The file name keeps "v7" while the version inside is 8.
inline constexpr std::uint32_t kCpuProfileSchemaVersion = 8;
inline constexpr std::uint32_t kCpuHistorySchemaVersion = 1;

struct CpuIntelligenceProfile {
  std::uint32_t schema_version = kCpuProfileSchemaVersion;
  std::string topology_fingerprint;
  std::uint64_t calibrated_at = 0;
  std::uint64_t duration_ms = 0;
  std::vector<CpuQuality> cores;  // by cpu_set_id
  std::vector<CpuCandidate> candidates;  // the first is the recommended one
  std::string recommended_candidate_id;  // "" without candidates
  std::vector<std::string> warnings;     // the CPU Sets the run could not measure
  std::vector<std::uint32_t> historical_risk_cpu_set_ids;

  bool operator==(const CpuIntelligenceProfile&) const = default;

  static auto json_record() {
    using P = CpuIntelligenceProfile;
    using json::field;
    return json::record<P>("CpuIntelligenceProfile", field("schema_version", &P::schema_version),
                           field("topology_fingerprint", &P::topology_fingerprint),
                           field("calibrated_at", &P::calibrated_at), field("duration_ms", &P::duration_ms),
                           field("cores", &P::cores), field("candidates", &P::candidates),
                           field("recommended_candidate_id", &P::recommended_candidate_id),
                           field("warnings", &P::warnings),
                           json::field_or("historical_risk_cpu_set_ids", &P::historical_risk_cpu_set_ids,
                                          std::vector<std::uint32_t>{}));
  }
};

struct CpuHistoryCore {
  std::uint32_t cpu_set_id = 0;
  bool severe = false;
  double quality_score = 0;
  double throughput_variation_pct = 0;
  double repeat_variation_pct = 0;
  std::uint32_t anomaly_count = 0;

  bool operator==(const CpuHistoryCore&) const = default;

  static auto json_record() {
    using H = CpuHistoryCore;
    using json::field;
    return json::record<H>("CpuHistoryCore", field("cpu_set_id", &H::cpu_set_id), field("severe", &H::severe),
                           field("quality_score", &H::quality_score),
                           field("throughput_variation_pct", &H::throughput_variation_pct),
                           json::field_or("repeat_variation_pct", &H::repeat_variation_pct, 0.0),
                           field("anomaly_count", &H::anomaly_count));
  }
};

struct CpuHistoryRound {
  std::uint64_t calibrated_at = 0;
  std::string topology_fingerprint;
  std::string environment_fingerprint;
  std::vector<CpuHistoryCore> cores;

  bool operator==(const CpuHistoryRound&) const = default;

  static auto json_record() {
    using R = CpuHistoryRound;
    using json::field;
    return json::record<R>("CpuHistoryRound", field("calibrated_at", &R::calibrated_at),
                           field("topology_fingerprint", &R::topology_fingerprint),
                           field("environment_fingerprint", &R::environment_fingerprint),
                           field("cores", &R::cores));
  }
};

struct CpuHistoryStore {
  std::uint32_t schema_version = kCpuHistorySchemaVersion;
  std::vector<CpuHistoryRound> rounds;  // oldest first, at most 5

  bool operator==(const CpuHistoryStore&) const = default;

  static auto json_record() {
    using S = CpuHistoryStore;
    return json::record<S>("CpuHistoryStore", json::field("schema_version", &S::schema_version),
                           json::field("rounds", &S::rounds));
  }
};

// The history seen from the current machine; only ever answered.
struct CpuHistoryStatus {
  std::uint64_t rounds = 0;
  std::uint64_t decision_rounds = 0;
  bool topology_compatible = false;
  bool environment_changed = false;
  bool stale = false;

  bool operator==(const CpuHistoryStatus&) const = default;

  static auto json_record() {
    using S = CpuHistoryStatus;
    using json::field;
    return json::record<S>("CpuHistoryStatus", field("rounds", &S::rounds),
                           field("decision_rounds", &S::decision_rounds),
                           field("topology_compatible", &S::topology_compatible),
                           field("environment_changed", &S::environment_changed), field("stale", &S::stale));
  }
};

// The payload of "cpu-calibration-progress".
struct CpuCalibrationProgress {
  std::string phase;  // "starting", "measuring", "measured", "completed"
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::optional<std::uint32_t> cpu_set_id;
  std::string message;

  bool operator==(const CpuCalibrationProgress&) const = default;

  static auto json_record() {
    using P = CpuCalibrationProgress;
    using json::field;
    return json::record<P>("CpuCalibrationProgress", field("phase", &P::phase), field("completed", &P::completed),
                           field("total", &P::total), json::optional_field("cpu_set_id", &P::cpu_set_id),
                           field("message", &P::message));
  }
};

// A calibration of this process as a dialog opened during it sees it: whether one
// measures, the last progress it reported, and how the last finished one ended (its
// profile is the stored one; a failure keeps its message).
struct CpuCalibrationRunStatus {
  bool running = false;
  std::optional<CpuCalibrationProgress> progress;  // only while one runs
  std::uint64_t finished_runs = 0;
  std::optional<std::string> last_error;

  bool operator==(const CpuCalibrationRunStatus&) const = default;

  static auto json_record() {
    using S = CpuCalibrationRunStatus;
    using json::field;
    return json::record<S>("CpuCalibrationRunStatus", field("running", &S::running),
                           field("progress", &S::progress), field("finished_runs", &S::finished_runs),
                           field("last_error", &S::last_error));
  }
};

struct CpuIntelligenceStatus {
  std::optional<CpuIntelligenceProfile> profile;  // null when none fits the machine
  std::string topology_fingerprint;
  std::vector<CpuCandidate> topology_only_candidates;
  bool calibration_available = false;  // false while a game or a calibration runs
  CpuCalibrationRunStatus calibration;
  CpuHistoryStatus history;
  std::vector<std::uint32_t> historical_risk_cpu_set_ids;

  static auto json_record() {
    using S = CpuIntelligenceStatus;
    using json::field;
    return json::record<S>("CpuIntelligenceStatus", json::optional_field("profile", &S::profile),
                           field("topology_fingerprint", &S::topology_fingerprint),
                           field("topology_only_candidates", &S::topology_only_candidates),
                           field("calibration_available", &S::calibration_available),
                           field("calibration", &S::calibration), field("history", &S::history),
                           field("historical_risk_cpu_set_ids", &S::historical_risk_cpu_set_ids));
  }
};

}  // namespace kova::games

#pragma once
// The load-calibration model of the Vav measurements: the two fits and three limits
// the rounds' load-adjusted spread is judged by. A model is offered from the current
// safe baseline, from the stored document "intel-vav-load-calibration.json" and from
// the baseline attempt history, in that order; the first that passes against the
// current safe baseline is stored and chosen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"
#include "tuning/vav_rounds/baseline_attempt_history.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::platform {
struct Platform;
}

namespace kova::tuning {
struct PlatformBaseline;
}

namespace kova::tuning::vav {

inline constexpr const char* kVavLoadCalibrationFile = "intel-vav-load-calibration.json";
inline constexpr std::uint32_t kStoredLoadCalibrationSchema = 1;
inline constexpr const char* kVavLoadCalibrationFolderInvalid = "Vav 负载校准模型目录无效";
inline constexpr const char* kVavNoLoadCalibrationModel =
    "当前安全基线有效，但尚未建立可复用的五轮负载校准模型；普通通过基线若负载变化不足不会产生斜率"
    "模型，需要先完成一次可验收的负载归一化基线";
inline constexpr const char* kVavLoadCalibrationsFailedPrefix =
    "已有负载校准模型均未通过当前安全基线复验：";

inline constexpr const char* kCalibrationFromCurrentBaseline = "current_safe_baseline";
inline constexpr const char* kCalibrationFromStoredModel = "persisted_calibration";
inline constexpr const char* kCalibrationFromHistory = "migrated_normalized_history";

struct StoredLoadCalibration {
  std::uint32_t schema_version = kStoredLoadCalibrationSchema;
  std::string hardware_key;
  std::uint64_t source_baseline_started_at_unix_ms = 0;
  std::uint64_t acquired_at_unix_ms = 0;  // first stored for this source baseline
  std::uint64_t last_validated_at_unix_ms = 0;
  LoadReferenceModel model;

  bool operator==(const StoredLoadCalibration&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = StoredLoadCalibration;
    return record<S>(
        "StoredLoadCalibration", field("schema_version", &S::schema_version),
        field("hardware_key", &S::hardware_key),
        field("source_baseline_started_at_unix_ms", &S::source_baseline_started_at_unix_ms),
        field("acquired_at_unix_ms", &S::acquired_at_unix_ms),
        field("last_validated_at_unix_ms", &S::last_validated_at_unix_ms),
        field("model", &S::model));
  }
};

struct LoadCalibrationCandidate {
  std::string source;  // one of the three labels above
  LoadReferenceModel model;
  std::uint64_t source_baseline_started_at_unix_ms = 0;

  bool operator==(const LoadCalibrationCandidate&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = LoadCalibrationCandidate;
    return record<S>(
        "LoadCalibrationCandidate", field("source", &S::source), field("model", &S::model),
        field("source_baseline_started_at_unix_ms", &S::source_baseline_started_at_unix_ms));
  }
};

struct LoadCalibrationSelection {
  ReferenceGateResult revalidation;  // passed
  LoadCalibrationCandidate candidate;

  bool operator==(const LoadCalibrationSelection&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = LoadCalibrationSelection;
    return record<S>("LoadCalibrationSelection", field("revalidation", &S::revalidation),
                     field("candidate", &S::candidate));
  }
};

// <data folder>\hardware-tuning\intel-vav-load-calibration.json
Result<std::string> vav_load_calibration_path(platform::Environment& environment);

// A stored document's text, accepted only for schema 1, this machine's key, no time
// stamp after `now_unix_ms`, eleven finite numbers, correlations of at least 0.95 and
// 0.85 and three limits above 0; anything else is none.
std::optional<StoredLoadCalibration> parse_stored_load_calibration(std::string_view text,
                                                                   std::string_view hardware_key,
                                                                   std::uint64_t now_unix_ms);

std::optional<StoredLoadCalibration> read_stored_load_calibration(
    platform::Environment& environment, platform::FileSystem& files,
    const PlatformBaseline& inventory, std::uint64_t now_unix_ms);

// The history entries that pass the safe baseline's eight conditions and fit, in order.
std::vector<LoadCalibrationCandidate> migrate_normalized_history(
    const std::vector<BaselineAttemptHistoryEntry>& entries);

std::vector<LoadCalibrationCandidate> collect_load_calibration_candidates(
    platform::Environment& environment, platform::FileSystem& files,
    const SensorBaselineReport& safe_baseline,
    const std::vector<BaselineAttemptHistoryEntry>& history, const PlatformBaseline& inventory,
    std::uint64_t now_unix_ms);

// The passing gate over the current safe baseline, or "<source>：<gate summary>".
Result<ReferenceGateResult> revalidate_load_calibration_candidate(
    const LoadCalibrationCandidate& candidate, const SensorBaselineReport& safe_baseline);

// Keeps `acquired_at_unix_ms` of a stored document of the same source baseline.
Result<void> store_load_calibration(storage::AtomicWriter& writer,
                                    platform::Environment& environment, platform::FileSystem& files,
                                    const LoadCalibrationCandidate& candidate,
                                    const PlatformBaseline& inventory, std::uint64_t now_unix_ms);

// On the machine's system clock. A store failure ends the call.
Result<LoadCalibrationSelection> vav_load_calibration(
    storage::AtomicWriter& writer, platform::Platform& platform,
    const SensorBaselineReport& safe_baseline,
    const std::vector<BaselineAttemptHistoryEntry>& history, const PlatformBaseline& inventory);

}  // namespace kova::tuning::vav

#pragma once
// The Vav candidate history "intel-vav-candidate-history.json": one entry per
// evaluated Vav2 candidate, newest first, at most 20, with the measurement details of
// each. Only the candidate evaluation reads and writes it, under the hardware write
// lock. Entries of another machine, an unknown schema or an over-long verdict are
// left out on reading and so dropped by the next append.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_rounds/candidate_round_diagnostic.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavCandidateHistoryFile = "intel-vav-candidate-history.json";
inline constexpr std::uint32_t kVavCandidateHistorySchema = 6;
inline constexpr std::size_t kVavCandidateHistoryKept = 20;
inline constexpr std::size_t kVavCandidateReasonMaxBytes = 2000;
inline constexpr const char* kVavCandidateHistoryFolderInvalid = "Vav2 候选历史目录无效";
inline constexpr const char* kVavCandidateHistoryUnreadable =
    "Vav2 候选历史无法读取，保留原文件: ";

struct IntelVavCandidateDiagnostics {
  std::optional<std::uint64_t> reference_baseline_started_at_unix_ms;
  bool load_normalized = false;
  std::optional<double> load_adjusted_package_power_range_w;
  std::optional<double> load_adjusted_temperature_range_c;
  std::optional<double> normalized_effective_clock_range_mhz;
  std::optional<double> effective_clock_median_mhz;
  std::optional<std::uint64_t> write_hold_ms;
  std::uint64_t baseline_started_at_unix_ms = 0;
  BaselineQualityStatus quality_status = BaselineQualityStatus::failed;
  std::uint32_t successful_rounds = 0;
  SensorBaselineRepeatability repeatability;
  std::uint32_t whea_errors = 0;
  std::uint32_t unexpected_shutdowns = 0;
  bool fault_delta_reliable = false;
  std::vector<IntelVavCandidateRoundDiagnostic> rounds;

  bool operator==(const IntelVavCandidateDiagnostics&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavCandidateDiagnostics;
    return record<S>(
        "IntelVavCandidateDiagnostics",
        optional_field("reference_baseline_started_at_unix_ms",
                       &S::reference_baseline_started_at_unix_ms),
        field_or("load_normalized", &S::load_normalized, false),
        optional_field("load_adjusted_package_power_range_w",
                       &S::load_adjusted_package_power_range_w),
        optional_field("load_adjusted_temperature_range_c", &S::load_adjusted_temperature_range_c),
        optional_field("normalized_effective_clock_range_mhz",
                       &S::normalized_effective_clock_range_mhz),
        optional_field("effective_clock_median_mhz", &S::effective_clock_median_mhz),
        optional_field("write_hold_ms", &S::write_hold_ms),
        field("baseline_started_at_unix_ms", &S::baseline_started_at_unix_ms),
        field("quality_status", &S::quality_status),
        field("successful_rounds", &S::successful_rounds),
        field("repeatability", &S::repeatability), field("whea_errors", &S::whea_errors),
        field("unexpected_shutdowns", &S::unexpected_shutdowns),
        field("fault_delta_reliable", &S::fault_delta_reliable), field("rounds", &S::rounds));
  }
};

struct IntelVavCandidateHistoryEntry {
  std::uint32_t schema_version = kVavCandidateHistorySchema;
  std::uint64_t measured_at_unix_ms = 0;
  std::optional<std::uint64_t> write_applied_at_unix_ms;
  std::optional<std::uint64_t> restore_started_at_unix_ms;
  std::optional<std::uint64_t> restored_at_unix_ms;
  std::optional<std::uint64_t> write_hold_ms;
  std::string hardware_key;
  std::uint8_t candidate_encoded = 0;
  double candidate_seconds = 0;
  bool accepted = false;
  std::optional<double> score;
  std::string reason;
  std::optional<IntelVavCandidateDiagnostics> diagnostics;

  bool operator==(const IntelVavCandidateHistoryEntry&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavCandidateHistoryEntry;
    return record<S>(
        "IntelVavCandidateHistoryEntry", field("schema_version", &S::schema_version),
        field("measured_at_unix_ms", &S::measured_at_unix_ms),
        optional_field("write_applied_at_unix_ms", &S::write_applied_at_unix_ms),
        optional_field("restore_started_at_unix_ms", &S::restore_started_at_unix_ms),
        optional_field("restored_at_unix_ms", &S::restored_at_unix_ms),
        optional_field("write_hold_ms", &S::write_hold_ms),
        field("hardware_key", &S::hardware_key),
        field("candidate_encoded", &S::candidate_encoded),
        field("candidate_seconds", &S::candidate_seconds), field("accepted", &S::accepted),
        optional_field("score", &S::score), field("reason", &S::reason),
        optional_field("diagnostics", &S::diagnostics));
  }
};

// The entries of this machine that count, newest first (equal times in file order),
// at most 20. A missing or unreadable document is an empty list.
std::vector<IntelVavCandidateHistoryEntry> load_vav_candidate_history(
    platform::Platform& platform, const PlatformBaseline& inventory);

// Puts `entry` first and writes the counted entries back through the atomic writer.
// A document that exists but cannot be read is kept as it is and the append fails.
Result<void> append_vav_candidate_history(platform::Platform& platform,
                                          storage::AtomicWriter& writer,
                                          const IntelVavCandidateHistoryEntry& entry,
                                          const PlatformBaseline& inventory);

IntelVavCandidateDiagnostics build_vav_candidate_diagnostics(
    const SensorBaselineReport& run, std::uint64_t safe_baseline_started_at_unix_ms,
    const VavRoundConfirmation& decision, std::uint64_t write_hold_ms);

std::vector<IntelVavCandidateRoundDiagnostic> vav_candidate_round_collect(
    const std::vector<SensorBaselineRound>& rounds);

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string cut_at_character_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace kova::tuning::vav

#include "tuning/vav_candidate_history/candidate_history.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "platform/paths.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {
namespace {

constexpr std::uint32_t kOldestSchema = 1;
constexpr std::size_t kMostDiagnosticRounds = 4;

bool counts_for(const IntelVavCandidateHistoryEntry& entry, const std::string& key) {
  return entry.schema_version >= kOldestSchema &&
         entry.schema_version <= kVavCandidateHistorySchema && entry.hardware_key == key &&
         std::isfinite(entry.candidate_seconds) &&
         entry.reason.size() <= kVavCandidateReasonMaxBytes &&
         (!entry.diagnostics || entry.diagnostics->rounds.size() <= kMostDiagnosticRounds);
}

// The counted entries of the document at `path`: none when it is missing; the
// reader's text when it exists but cannot be read or parsed.
Result<std::vector<IntelVavCandidateHistoryEntry>> read_history(platform::Platform& platform,
                                                                const std::string& path,
                                                                const PlatformBaseline& inventory) {
  auto text = platform.files.read_file(path);
  if (!text) {
    if (platform::is_not_found(text.error())) return std::vector<IntelVavCandidateHistoryEntry>{};
    return fail(platform::os_error_text(text.error()));
  }
  auto entries = json::decode_text<std::vector<IntelVavCandidateHistoryEntry>>(*text);
  if (!entries) return std::unexpected(entries.error());
  const std::string key = vav_hardware_key(inventory);
  std::vector<IntelVavCandidateHistoryEntry> kept;
  for (IntelVavCandidateHistoryEntry& entry : *entries)
    if (counts_for(entry, key)) kept.push_back(std::move(entry));
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.measured_at_unix_ms > b.measured_at_unix_ms;
  });
  if (kept.size() > kVavCandidateHistoryKept) kept.resize(kVavCandidateHistoryKept);
  return kept;
}

}  // namespace

std::vector<IntelVavCandidateHistoryEntry> load_vav_candidate_history(
    platform::Platform& platform, const PlatformBaseline& inventory) {
  auto path = hardware_tuning_file_path(platform.environment, kVavCandidateHistoryFile);
  if (!path) return {};
  auto entries = read_history(platform, *path, inventory);
  return entries ? std::move(*entries) : std::vector<IntelVavCandidateHistoryEntry>{};
}

Result<void> append_vav_candidate_history(platform::Platform& platform,
                                          storage::AtomicWriter& writer,
                                          const IntelVavCandidateHistoryEntry& entry,
                                          const PlatformBaseline& inventory) {
  auto path = hardware_tuning_file_path(platform.environment, kVavCandidateHistoryFile);
  if (!path) return std::unexpected(path.error());
  const auto folder = platform::paths::parent(*path);
  if (!folder || folder->empty()) return fail(kVavCandidateHistoryFolderInvalid);
  auto entries = read_history(platform, *path, inventory);
  if (!entries) return fail(kVavCandidateHistoryUnreadable + entries.error().message);
  entries->insert(entries->begin(), entry);
  if (entries->size() > kVavCandidateHistoryKept) entries->resize(kVavCandidateHistoryKept);
  return writer.write_text(*path, json::to_pretty(*entries));
}

std::vector<IntelVavCandidateRoundDiagnostic> vav_candidate_round_collect(
    const std::vector<SensorBaselineRound>& rounds) {
  std::vector<IntelVavCandidateRoundDiagnostic> out;
  out.reserve(rounds.size());
  for (const SensorBaselineRound& round : rounds) out.push_back(candidate_round_diagnostic(round));
  return out;
}

IntelVavCandidateDiagnostics build_vav_candidate_diagnostics(
    const SensorBaselineReport& run, std::uint64_t safe_baseline_started_at_unix_ms,
    const VavRoundConfirmation& decision, std::uint64_t write_hold_ms) {
  return {
      .reference_baseline_started_at_unix_ms = safe_baseline_started_at_unix_ms,
      .load_normalized = decision.passed,
      .load_adjusted_package_power_range_w = decision.power_residual_range_w,
      .load_adjusted_temperature_range_c = decision.temperature_residual_range_c,
      .normalized_effective_clock_range_mhz = decision.effective_clock_range_mhz,
      .effective_clock_median_mhz = decision.effective_clock_median_mhz,
      .write_hold_ms = write_hold_ms,
      .baseline_started_at_unix_ms = run.started_at_unix_ms,
      .quality_status = run.quality_status,
      .successful_rounds = run.successful_rounds,
      .repeatability = run.repeatability,
      .whea_errors = run.fault_delta.whea_errors,
      .unexpected_shutdowns = run.fault_delta.unexpected_shutdowns,
      .fault_delta_reliable = run.fault_delta.reliable,
      .rounds = vav_candidate_round_collect(run.rounds),
  };
}

std::string cut_at_character_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace kova::tuning::vav

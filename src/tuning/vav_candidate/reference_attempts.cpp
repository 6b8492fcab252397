#include "tuning/vav_candidate/reference_attempts.h"

#include <algorithm>

#include "json/json.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {
namespace {

constexpr std::size_t kMostRounds = 5;
constexpr std::size_t kMostIssues = 32;

}  // namespace

Result<std::vector<BaselineAttemptHistoryEntry>> load_reference_baseline_attempts(
    platform::Platform& platform, const PlatformBaseline& inventory) {
  auto path = hardware_tuning_file_path(platform.environment, kBaselineAttemptHistoryFile);
  if (!path) return std::vector<BaselineAttemptHistoryEntry>{};
  auto text = platform.files.read_file(*path);
  if (!text && platform::is_not_found(text.error())) return std::vector<BaselineAttemptHistoryEntry>{};
  if (!text) return fail(kReferenceAttemptsUnreadable + platform::os_error_text(text.error()));
  auto entries = json::decode_text<std::vector<BaselineAttemptHistoryEntry>>(*text);
  if (!entries) return std::vector<BaselineAttemptHistoryEntry>{};
  const std::string key = vav_hardware_key(inventory);
  std::vector<BaselineAttemptHistoryEntry> kept;
  for (BaselineAttemptHistoryEntry& entry : *entries) {
    if ((entry.schema_version == 1 || entry.schema_version == 2) && entry.hardware_key == key &&
        entry.rounds.size() <= kMostRounds && entry.issues.size() <= kMostIssues)
      kept.push_back(std::move(entry));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.recorded_at_unix_ms > b.recorded_at_unix_ms;
  });
  if (kept.size() > kReferenceAttemptsKept) kept.resize(kReferenceAttemptsKept);
  return kept;
}

}  // namespace kova::tuning::vav

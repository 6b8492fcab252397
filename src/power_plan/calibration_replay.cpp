#include "power_plan/calibration_replay.h"

#include <algorithm>

#include "power_plan/custom_plan.h"
#include "power_plan/library_transactions.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_value_check.h"

namespace kova::power_plan {
namespace {

Result<void> restore_journal_source(platform::PowerSchemes& power, const PowerPlanJournal& journal) {
  auto active = read_active_scheme(power);
  if (!active) return std::unexpected(std::move(active.error()));
  // Texts compared byte for byte: a run's own schemes are recorded in canonical form.
  const bool ours = active->guid == journal.source_guid || std::ranges::find(journal.temporary_guids, active->guid) != journal.temporary_guids.end();
  if (!ours) return fail(kThirdSchemeActive);
  auto source = validate_scheme_guid(journal.source_guid);
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto holds = check_original_values(power, *source, journal.source_snapshot); !holds) return holds;
  // Switched even when the source is active already, so the read-back proves it.
  if (auto set = set_active_scheme(power, *source); !set) return set;
  if (auto verified = verify_active_scheme(power, *source); !verified) return verified;
  return check_original_values(power, *source, journal.source_snapshot);
}

Result<void> delete_temporary_schemes(platform::PowerSchemes& power, const PowerPlanJournal& journal,
                                      const Guid& source) {
  for (const std::string& text : journal.temporary_guids) {
    auto scheme = validate_scheme_guid(text);
    if (!scheme) return std::unexpected(std::move(scheme.error()));
    if (*scheme == source) continue;  // the source is never deleted
    if (auto deleted = delete_power_scheme(power, *scheme); !deleted) return deleted;
  }
  return {};
}

Result<void> remove_folder_record(const PowerPlanFolder& folder, const char* file) {
  auto path = power_plan_record_path(folder.environment, file);
  if (!path) return std::unexpected(std::move(path.error()));
  return remove_record_file(folder.files, *path);
}

}  // namespace

Result<void> replay_calibration_journal(const LibraryContext& context) {
  if (auto library = recover_library_transaction(context); !library) return std::unexpected(library.error());
  if (auto custom = finish_custom_plan_recovery(context); !custom) return custom;
  auto journal = read_calibration_journal(context.folder);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return {};
  const PowerPlanJournal& record = **journal;
  if (record.schema != 1 && record.schema != 2) {
    return fail(kJournalVersionUnsupported + std::to_string(record.schema));
  }
  auto source = validate_scheme_guid(record.source_guid);
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto restored = restore_journal_source(context.power, record); !restored) return restored;
  if (auto deleted = delete_temporary_schemes(context.power, record, *source); !deleted) return deleted;
  if (auto removed = remove_folder_record(context.folder, kCalibrationJournalFile); !removed) return removed;
  return remove_folder_record(context.folder, kRecommendationFile);
}

}  // namespace kova::power_plan

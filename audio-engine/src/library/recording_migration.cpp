/*
 * Copies the recordings of several roots into one target, root by root, with a single set of
 * counters running through all the calls, and turns the totals into a report and its JSON.
 */
#include "library/recording_migration.h"

#include "engine/checked_path.h"
#include "recording/recording_location.h"

namespace kova::audio {

EngineResult<MigrationReport> migrate_recordings(CopyServices services, const std::vector<std::string>& roots,
                                                 const std::string& target, const CopyCancelled& cancelled) {
  if (roots.size() > 16) return engine_fail("library_limit", "复制来源超过受控目录上限");
  // Checked once before any copying, so a bad target fails with nothing copied.
  auto checked = check_safe_path(services.files, target);
  if (!checked) return std::unexpected(checked.error());
  CopyCounters counters;
  for (const auto& root : roots) {
    // The target may itself be among the roots and has nothing to copy into itself.
    if (same_storage_root(root, target)) continue;
    if (auto copied = copy_recordings_to_root(services, root, counters, checked->text(), cancelled); !copied)
      return std::unexpected(copied.error());
  }
  // The last value is a constant: no step here removes an original.
  return MigrationReport{counters.copied, counters.already_present, counters.skipped_partial, true};
}

json::Value migration_report_json(const MigrationReport& report) {
  return json::Value::object({{"copied", report.copied},
                              {"already_present", report.already_present},
                              {"skipped_partial", report.skipped_partial},
                              {"originals_retained", report.originals_retained}});
}

}  // namespace kova::audio

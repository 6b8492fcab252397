/*
 * Loads and stores the JSON documents of the power-plan folder. The custom plan and its pending
 * record share two templates, one that checks the version on loading and one that writes or
 * removes on storing. The calibration journal and the recommendation have their own readers,
 * because they treat versions and failures differently.
 */
#include "power_plan/power_plan_documents.h"

#include "power_plan/power_plan_records.h"
#include "core/text.h"
#include "storage/json_document.h"
#include "storage/presence.h"

namespace kova::power_plan {
namespace {

// The document's record, none, or a message; a version other than 1 is `unsupported`.
template <class T>
Result<std::optional<T>> load_versioned(const PowerPlanFolder& folder, const char* file, const char* unsupported) {
  auto path = power_plan_record_path(folder.environment, file);
  if (!path) return std::unexpected(std::move(path.error()));
  auto record = read_power_plan_record<T>(folder.files, *path);
  if (!record) return record;
  // The first test keeps a missing record from being dereferenced; it passes through as none,
  // without a version error.
  if (*record && (*record)->schema != 1) return fail(unsupported);
  return record;
}

template <class T>
Result<void> store_or_remove(const PowerPlanFolder& folder, const char* file, const std::optional<T>& record) {
  auto path = power_plan_record_path(folder.environment, file);
  if (!path) return std::unexpected(std::move(path.error()));
  // Storing none deletes the file, so a later load finds no record.
  if (!record) return remove_record_file(folder.files, *path);
  return storage::write_json_atomic(folder.writer, *path, *record);
}

}  // namespace

Result<std::optional<CustomPlan>> load_custom_plan(const PowerPlanFolder& folder) {
  return load_versioned<CustomPlan>(folder, kCustomPlanFile, kCustomPlanVersionUnsupported);
}

Result<std::optional<CustomPending>> load_custom_pending(const PowerPlanFolder& folder) {
  return load_versioned<CustomPending>(folder, kCustomPendingFile, kCustomPendingVersionUnsupported);
}

Result<void> store_custom_plan(const PowerPlanFolder& folder, const std::optional<CustomPlan>& plan) {
  return store_or_remove(folder, kCustomPlanFile, plan);
}

Result<void> store_custom_pending(const PowerPlanFolder& folder, const std::optional<CustomPending>& pending) {
  return store_or_remove(folder, kCustomPendingFile, pending);
}

Result<std::optional<PowerPlanJournal>> read_calibration_journal(const PowerPlanFolder& folder) {
  auto path = power_plan_record_path(folder.environment, kCalibrationJournalFile);
  if (!path) return std::unexpected(std::move(path.error()));
  return read_power_plan_record<PowerPlanJournal>(folder.files, *path);
}

Result<std::optional<PowerPlanRecommendation>> read_recommendation(const PowerPlanFolder& folder) {
  using Read = std::optional<PowerPlanRecommendation>;
  auto path = power_plan_record_path(folder.environment, kRecommendationFile);
  // Unlike the other readers, this one takes a path that cannot be resolved as no recommendation,
  // not as a failure.
  if (!path) return Read{};
  // The failure names the file, so the user knows which document holds things up.
  const auto failed = [&](const platform::SysError& error) {
    return fail(kRecommendationReadPrefix + platform::os_error_text(error) + "（" + *path + "）");
  };
  // Presence is queried first so that a missing file gives none, while a file that is there but
  // fails to read gives an error.
  auto present = storage::entry_present(folder.files, *path);
  if (!present) return failed(present.error());
  if (!*present) return Read{};
  auto content = folder.files.read_file(*path);
  if (!content) return failed(content.error());
  // From here on the bytes were read, so bad content is damage and gives none: invalid UTF-8 here,
  // a failed decode below.
  if (!text::is_valid_utf8(*content)) return Read{};
  auto record = decode_power_plan_record<PowerPlanRecommendation>(*content);
  return record ? Read(std::move(*record)) : Read{};
}

std::optional<PowerPlanRecommendation> shown_recommendation(const PowerPlanFolder& folder,
                                                            std::optional<std::string>& unread) {
  auto read = read_recommendation(folder);
  if (read) return std::move(*read);
  // `unread` is assigned only on failure and never cleared, so the caller should pass it in empty.
  unread = std::move(read.error().message);
  return std::nullopt;
}

std::string write_recommendation_json(const PowerPlanRecommendation& recommendation) {
  return json::to_compact(recommendation);
}

}  // namespace kova::power_plan

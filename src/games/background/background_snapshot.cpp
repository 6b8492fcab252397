/*
 * Names and places the snapshot files and judges a live placement against a stored one. The path
 * is built from the PID and creation time, so successive holders of a PID get separate files.
 */
#include "games/background/background_snapshot.h"

#include "core/text.h"
#include "platform/paths.h"
#include "storage/data_folder.h"

namespace kova::games::background {

std::string normalize_process_name(std::string_view name) {
  std::string normalized(text::trim_unicode_space(name));
  for (char& c : normalized) {
    // Only ASCII letters change, so the bytes of a UTF-8 name stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return normalized;
}

std::string background_snapshot_dir(platform::Environment& environment) {
  // Unlike the data folder, the snapshots always have a place: without APPDATA they go
  // below the working directory.
  const std::string base = environment.get_var("APPDATA").value_or(".");
  return platform::paths::join(platform::paths::join(base, storage::kDataFolderName), "background-snapshots");
}

std::string background_snapshot_path(platform::Environment& environment, const BackgroundSnapshotKey& key) {
  return platform::paths::join(background_snapshot_dir(environment),
                               std::to_string(key.pid) + "-" + std::to_string(key.creation_time) + ".json");
}

// Take original ids {256}, original mask 0xFF and applied mask 0x0F. No ids with 0x0F is
// `applied`, no ids with 0xFF is `between`, and {256} with 0x0F is refused.
Result<BackgroundState> classify_background_state(const std::vector<std::uint32_t>& current_ids,
                                                  std::uint64_t current_mask, const ProcessSnapshot& snapshot) {
  if (current_ids == snapshot.original_cpu_set_ids &&
      (!snapshot.original_affinity || current_mask == *snapshot.original_affinity)) {
    return BackgroundState::original;
  }
  if (snapshot.applied_affinity) {
    if (current_ids.empty() && current_mask == *snapshot.applied_affinity) return BackgroundState::applied;
    // An absent original mask equals no value, so such a snapshot never reads as `between`.
    if (current_ids.empty() && current_mask == snapshot.original_affinity) return BackgroundState::between;
    return fail(std::string(kChangedWithMask));
  }
  if (current_ids == snapshot.applied_cpu_set_ids) return BackgroundState::applied;
  return fail(std::string(kChangedCpuSetsOnly));
}

}  // namespace kova::games::background

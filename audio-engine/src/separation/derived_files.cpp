/*
 * Builds the paths of derived files and swaps finished temporaries over their targets as one
 * group. A commit goes in passes: name every backup, move the existing targets aside, rename the
 * temporaries into place, and only after the last rename delete the backups. No progress is
 * recorded anywhere but in the file system, so recovery judges by which of target and backup
 * exist, both after a failed step and for the remains of an earlier run.
 */
#include "separation/derived_files.h"

#include <vector>

#include "documents/document_io.h"
#include "engine/owned_paths.h"

namespace kova::audio {
namespace {

constexpr const char* kCountMismatch = "临时声轨与目标声轨数量不一致";
constexpr const char* kLeftoverBackup = "上次事务备份仍存在，拒绝覆盖：";

// An entry whose attributes cannot be read counts as absent.
bool present(platform::FileSystem& files, const CheckedPath& path) {
  return owned_path_attributes(files, path).has_value();
}

// A backup goes back only to a missing target, and never over one that appears
// meanwhile; beside a present target (newer than the backup) it is deleted.
void settle_backup(platform::FileSystem& files, const CheckedPath& target, const CheckedPath& backup) {
  if (!present(files, backup)) return;
  if (!present(files, target) && move_owned_path_to_new(files, backup, target)) return;
  // Looks at the target afresh: if the move back failed and the target is still missing, the
  // backup is the sole copy left and stays.
  if (present(files, target)) (void)delete_owned_path(files, backup);
}

// Pairs by position, so both lists must have the same length. Targets without a backup are passed
// over, which lets this run halfway through the backup pass.
void settle_backups(platform::FileSystem& files, std::span<const CheckedPath> targets,
                    const std::vector<CheckedPath>& backups) {
  for (std::size_t i = 0; i < targets.size(); ++i) settle_backup(files, targets[i], backups[i]);
}

void delete_all(platform::FileSystem& files, std::span<const CheckedPath> paths) {
  for (const CheckedPath& path : paths) (void)delete_owned_path(files, path);
}

}  // namespace

EngineResult<CheckedPath> derived_file_path(platform::FileSystem& files, const std::string& base,
                                            std::string_view key, std::string_view name) {
  auto derived = join_safe_entry(files, base, "derived");
  if (!derived) return derived;
  auto folder = join_safe_entry(files, *derived, key);
  if (!folder) return folder;
  if (auto made = create_folder_chain(files, *folder); !made) return std::unexpected(made.error());
  return join_safe_entry(files, *folder, name);
}

EngineResult<CheckedPath> derived_companion_path(platform::FileSystem& files, const CheckedPath& target,
                                                 std::string_view extension) {
  const std::string& text = target.text();
  const std::size_t name_start = text.find_last_of("\\/") + 1;  // npos + 1 == 0
  const std::size_t dot = text.rfind('.');
  // In D:\v1.2\take the last dot lies before name_start, in a folder name, so the whole text is
  // the stem; D:\v1.2\take.wav gives D:\v1.2\take.
  const std::string stem = dot != std::string::npos && dot >= name_start ? text.substr(0, dot) : text;
  return check_safe_path(files, stem + "." + std::string(extension));
}

EngineResult<void> write_derived_stems(platform::FileSystem& files, std::span<const CheckedPath> temporaries,
                                       std::span<const CheckedPath> targets) {
  if (temporaries.size() != targets.size()) return engine_fail("derived_write", kCountMismatch);
  std::vector<CheckedPath> backups;
  backups.reserve(targets.size());
  // Every backup path is settled before any file moves, so a rejected path returns with nothing to
  // undo.
  for (const CheckedPath& target : targets) {
    auto backup = derived_companion_path(files, target, "wav.previous");
    if (!backup) return std::unexpected(backup.error());
    backups.push_back(std::move(*backup));
  }
  std::vector<std::size_t> backed_up;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // At i = 1, target 0 may already have been moved to its backup, so all pairs are settled here,
    // not just the one with the leftover.
    if (present(files, backups[i])) {
      settle_backups(files, targets, backups);
      return engine_fail("derived_write", kLeftoverBackup + backups[i].text());
    }
    if (!present(files, targets[i])) continue;
    if (auto moved = move_owned_path_to_new(files, targets[i], backups[i]); !moved) {
      settle_backups(files, targets, backups);
      // The writers' temporaries go with the failed commit, as when a commit rename fails.
      delete_all(files, temporaries);
      return engine_fail(engine_error_from_io(moved.error()));
    }
    backed_up.push_back(i);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (auto committed = rename_owned_paths(files, temporaries[i], targets[i]); !committed) {
      // Targets 0 to i - 1 already hold new content and must go first: settle_backup would take a
      // present target for the newer file and drop its backup.
      delete_all(files, targets.first(i));
      settle_backups(files, targets, backups);
      delete_all(files, temporaries);
      return engine_fail(engine_error_from_io(committed.error()));
    }
  }
  // The new files are in place by now, so a failed delete does not fail the commit; the next
  // commit meets that backup as a leftover.
  for (std::size_t i : backed_up) (void)delete_owned_path(files, backups[i]);
  return {};
}

TemporaryFile::~TemporaryFile() { (void)delete_owned_path(files_, path_); }

}  // namespace kova::audio

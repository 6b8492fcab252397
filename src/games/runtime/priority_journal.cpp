/*
 * Names, writes, checks and replays the per-instance journals of the priority kinds. At start-up
 * the replay decodes each file of a folder, tests its version and values and hands it to the
 * kind's restore callback. A restore opens the journal's process through open_journal_instance,
 * which goes from process list to creation time to image path before it asks for write rights. A
 * text returned at any of these steps means that the journal stays on disk for a later attempt.
 */
#include "games/runtime/priority_journal.h"

#include <vector>

#include "games/game_id.h"
#include "games/runtime/journal_files.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

// Pid 42 with creation time 1000 gives the ending "-42-1000.json". The creation time keeps two
// processes that held the same pid one after the other from sharing a file.
Result<std::string> priority_journal_path(platform::Environment& environment, std::string_view folder,
                                          const PriorityInstanceKey& key, std::string_view refusal) {
  auto dir = storage::data_file_path(environment, std::string(folder));
  if (!dir) return std::unexpected(dir.error());
  return game_file_path(*dir, key.game_id,
                        "-" + std::to_string(key.pid) + "-" + std::to_string(key.creation_time) + ".json",
                        refusal);
}

Result<void> write_priority_journal(storage::AtomicWriter& writer, const std::string& path,
                                    const PriorityJournal& journal) {
  return storage::write_json_atomic(writer, path, journal);
}

RestoreTarget open_journal_instance(GamesContext& context, const std::string& path, const PriorityJournal& journal,
                                    const IdentityTexts& texts) {
  platform::Platform& p = context.platform;
  // With no process and no error the journal is settled; if the removal fails, its text becomes
  // the error, so the caller does not take the journal for settled.
  auto gone = [&] { return RestoreTarget{std::nullopt, remove_file_if_present(p, path)}; };
  auto kept = [](std::string text) { return RestoreTarget{std::nullopt, std::move(text)}; };
  // The list comes first because only it can show that the pid is absent; a failed query further
  // down could have other causes and therefore keeps the journal.
  auto in_snapshot = process_is_listed(p.processes, journal.key.pid);
  if (!in_snapshot) return kept(in_snapshot.error().message);
  const bool running = *in_snapshot;
  if (!running) return gone();
  auto created = storage::process_creation_time(p.processes, journal.key.pid);
  if (!created) return kept(std::string(texts.creation_time_unreadable) + created.error().message);
  // The pid went to another process: the instance the journal speaks of is gone.
  if (*created != journal.key.creation_time) return gone();
  auto image = storage::query_process_image_path(p.processes, journal.key.pid);
  if (!image) return kept(std::string(texts.image_path_unreadable) + image.error().message);
  // Both sides go through the same normalization, since the journal and the system may spell one
  // path differently. A mismatch keeps the journal, unlike a different creation time, which proves
  // that the instance has ended.
  if (normalize_path_for_compare(p.files, *image) != normalize_path_for_compare(p.files, journal.exe_path)) {
    return kept(std::string(texts.path_mismatch));
  }
  // Opened last, so that a handle with the right to change the process exists only once the
  // identity has matched.
  auto opened = probes::open_process_limited_set(p.processes, journal.key.pid);
  if (!opened) return kept(std::string(texts.set_rights_unavailable) + opened.error().message);
  return RestoreTarget{std::move(*opened), std::nullopt};
}

std::optional<std::string> replay_priority_journals(GamesContext& context, const JournalFolderRules& rules) {
  return walk_journal_folder(context.platform, rules.folder,
                             [&](const std::string& path, const std::string& text) -> std::optional<std::string> {
                               auto journal = json::decode_text<PriorityJournal>(text);
                               if (!journal) return journal.error().message;
                               // The version is tested before the values, because the value check
                               // reads the fields by the meaning they have in version 1.
                               if (journal->schema_version != 1) return std::string(rules.version_refusal);
                               // An elevated process replays only values the tool itself could have written.
                               if (!rules.values_valid(*journal)) return std::string(kJournalValuesInvalid);
                               return rules.restore(path, *journal);
                             });
}

}  // namespace kova::games::runtime

/*
 * Stores probe journals as JSON files, one folder per kind, and settles those left behind.
 * Recovery lists the folder, takes one process snapshot and runs each journal through
 * settle_journal, which returns a message when the journal could not be settled. The kind supplies
 * the parsing and the restoring; the code here decides whether the recorded process is still the
 * same one. Any message makes the whole recovery fail.
 */
#include "games/probes/probe_journal.h"

#include <vector>

#include "games/game_id.h"
#include "games/runtime/journal_files.h"
#include "json/writer.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/process_identity.h"

namespace kova::games::probes {

namespace {

using runtime::is_json_journal;

// nullopt when the journal is settled (and removed); otherwise the item message.
std::optional<std::string> settle_journal(platform::Platform& p, const ProbeJournalKind& kind,
                                          const std::string& path,
                                          const Result<std::vector<storage::ProcessListEntry>>& processes) {
  // Schema and refusal are checked before the process, so a journal with another schema or a
  // refused value stays even when its process is gone.
  auto text = p.files.read_file(path);
  if (!text) return platform::os_error_text(text.error());
  auto journal = kind.parse(*text);
  if (!journal) return journal.error().message;
  if (journal->schema != 1) return kind.version_message(journal->schema);
  if (journal->refusal) return journal->refusal;
  if (!processes) return std::string(runtime::kProcessListUnreadable) + processes.error().message;
  bool running = false;
  for (const auto& process : *processes) running = running || process.pid == journal->pid;
  // With the process gone there is nothing to put back, so only the file is removed.
  if (!running) return runtime::remove_file_if_present(p, path);
  auto created = storage::process_creation_time(p.processes, journal->pid);
  if (!created) return "恢复目标仍存在但无法确认创建时间，保留日志: " + created.error().message;
  // Windows reuses pids. The same pid with another creation time is a different process, which
  // must not receive the recorded value.
  if (*created != journal->creation_time) return runtime::remove_file_if_present(p, path);
  // Tested before the process is opened, because a kind that sets this function may leave restore
  // empty, and calling an empty std::function throws. A kind therefore has to set one of the two.
  if (journal->restore_without_process) {
    if (auto kept = journal->restore_without_process()) return kept;
    return runtime::remove_file_if_present(p, path);
  }
  auto opened = open_process_limited_set(p.processes, journal->pid);
  if (!opened) return "恢复目标仍在运行，无法取得设置权限，保留日志: " + opened.error().message;
  // The file goes only after the restore returned no message, so a failed restore can be tried
  // again in a later pass.
  if (auto kept = journal->restore(*opened)) return kept;
  return runtime::remove_file_if_present(p, path);
}

}  // namespace

Result<std::string> probe_journal_dir(platform::Environment& environment, std::string_view kind_folder) {
  return storage::data_file_path(environment, std::string(kind_folder));
}

Result<std::string> probe_journal_path(platform::Environment& environment, std::string_view kind_folder,
                                       std::string_view game_id, std::uint32_t pid, std::string_view name_ending) {
  auto folder = probe_journal_dir(environment, kind_folder);
  if (!folder) return std::unexpected(folder.error());
  // With pid 4120 and the ending ".json" the name is the game id followed by "-4120.json"; the pid
  // keeps two instances of one game apart.
  return game_file_path(*folder, game_id, "-" + std::to_string(pid) + std::string(name_ending),
                        kGameIdRefusedAsFileName);
}

Result<void> write_probe_journal(storage::AtomicWriter& writer, const std::string& path, const json::Value& record) {
  return writer.write_text(path, json::write_pretty(record));
}

Result<void> recover_probe_journals(platform::Platform& platform, const ProbeJournalKind& kind,
                                    const RuntimeWriteGuard&) {
  auto folder = probe_journal_dir(platform.environment, kind.folder);
  if (!folder) return std::unexpected(folder.error());
  auto entries = runtime::list_journal_folder(platform.directories, *folder);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> paths;
  for (const auto& entry : *entries) {
    if (is_json_journal(entry)) paths.push_back(platform::paths::join(*folder, entry.name));
  }
  // Leaving here skips the process snapshot when there is nothing to settle.
  if (paths.empty()) return {};
  // One snapshot for the pass; a failed one proves no target gone.
  const auto processes = storage::list_processes_checked(platform.processes);
  std::string items;
  for (const auto& path : paths) {
    auto item = settle_journal(platform, kind, path, processes);
    if (!item) continue;
    if (!items.empty()) items += "; ";
    items += path + ": " + *item;
  }
  if (!items.empty()) return fail(items);
  return {};
}

}  // namespace kova::games::probes

#include "games/runtime/thread_priority_journal.h"

#include "games/game_id.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/priority_journal.h"
#include "platform/priorities.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {

namespace prio = platform::priority;
using probes::system_error_text;

// The values a raise can have started from, and the one it writes; a journal naming
// anything else was not written by this kind and is not replayed.
bool journal_values_valid(const ThreadPriorityJournal& journal) {
  const int original = journal.original_priority;
  return journal.target_priority == prio::kThreadAboveNormal &&
         (original == prio::kThreadIdle || original == prio::kThreadLowest ||
          original == prio::kThreadBelowNormal || original == prio::kThreadNormal);
}

}  // namespace

Result<std::string> thread_priority_journal_path(platform::Environment& environment, const ThreadInstanceKey& key) {
  auto dir = storage::data_file_path(environment, std::string(kThreadPriorityJournalFolder));
  if (!dir) return std::unexpected(dir.error());
  return game_file_path(*dir, key.game_id,
                        "-" + std::to_string(key.pid) + "-" + std::to_string(key.tid) + "-" +
                            std::to_string(key.thread_creation_time) + ".json",
                        kGameIdRefusedAsFileName);
}

Result<void> write_thread_priority_journal(storage::AtomicWriter& writer, const std::string& path,
                                           const ThreadPriorityJournal& journal) {
  return storage::write_json_atomic(writer, path, journal);
}

Result<void> verify_thread_identity(platform::Processes& processes, platform::ThreadHandle thread,
                                    const ThreadInstanceKey& key) {
  // Windows answers 0 when the call fails: no process of the key either way.
  auto owner = processes.process_id_of_thread(thread);
  if (!owner || *owner != key.pid) return fail("线程已被其他进程复用");
  auto created = probes::thread_creation_time(processes, thread);
  if (!created) return std::unexpected(created.error());
  if (*created != key.thread_creation_time) return fail("线程 ID 已被同进程新线程复用");
  auto process_created = storage::process_creation_time(processes, *owner);
  if (!process_created) return std::unexpected(process_created.error());
  if (*process_created != key.process_creation_time) return fail("游戏进程 PID 已被复用");
  return {};
}

Result<CheckedThread> open_checked_thread(platform::Platform& platform, const ThreadInstanceKey& key) {
  auto thread = probes::open_thread_limited(platform.processes, key.tid);
  if (!thread) return std::unexpected(thread.error());
  if (auto same = verify_thread_identity(platform.processes, thread->handle(), key); !same) {
    return std::unexpected(same.error());
  }
  auto priority = probes::get_thread_priority_checked(platform.priorities, thread->handle());
  if (!priority) return std::unexpected(priority.error());
  return CheckedThread{std::move(*thread), *priority};
}

std::optional<std::string> restore_thread_priority_from_journal(GamesContext& context, const std::string& path,
                                                                const ThreadPriorityJournal& journal) {
  platform::Platform& p = context.platform;
  const ThreadInstanceKey& key = journal.key;
  auto gone = [&] { return remove_file_if_present(p, path); };
  // An empty list from a failed snapshot is no proof that the game has gone.
  auto in_snapshot = process_is_listed(p.processes, key.pid);
  if (!in_snapshot) return in_snapshot.error().message;
  const bool running = *in_snapshot;
  if (!running || !probes::thread_id_present(p.processes, key.tid)) return gone();
  auto created = storage::process_creation_time(p.processes, key.pid);
  if (!created) return "恢复时无法确认进程创建时间，保留日志: " + created.error().message;
  // The pid went to another process: the thread the journal speaks of is gone.
  if (*created != key.process_creation_time) return gone();
  auto image = storage::query_process_image_path(p.processes, key.pid);
  if (!image) return "恢复时无法确认游戏路径，保留日志: " + image.error().message;
  if (normalize_path_for_compare(p.files, *image) != normalize_path_for_compare(p.files, journal.exe_path)) {
    return std::string("恢复目标路径不一致，保留日志");
  }
  auto thread = open_checked_thread(p, key);
  if (!thread) return thread.error().message;
  // Somebody else set the priority since: it is theirs now.
  if (thread->priority != journal.target_priority) return gone();
  if (auto set = p.priorities.set_thread_priority(thread->thread.handle(), journal.original_priority); !set) {
    return "恢复线程优先级失败: " + system_error_text(set.error());
  }
  auto after = probes::get_thread_priority_checked(p.priorities, thread->thread.handle());
  if (!after) return after.error().message;
  if (*after != journal.original_priority) return std::string("恢复线程优先级后精确回读不一致");
  return gone();
}

std::optional<std::string> replay_thread_priority_journals(GamesContext& context) {
  return walk_journal_folder(context.platform, kThreadPriorityJournalFolder,
                             [&](const std::string& path, const std::string& text) -> std::optional<std::string> {
                               auto journal = json::decode_text<ThreadPriorityJournal>(text);
                               if (!journal) return journal.error().message;
                               if (journal->schema_version != 1) return std::string(kThreadJournalVersionRefused);
                               // An elevated process replays only values the kind itself could have written.
                               if (!journal_values_valid(*journal)) return std::string(kJournalValuesInvalid);
                               return restore_thread_priority_from_journal(context, path, *journal);
                             });
}

}  // namespace kova::games::runtime

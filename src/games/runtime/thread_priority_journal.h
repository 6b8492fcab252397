#pragma once
// The journal the hot-thread kind writes before it raises a game thread: one file per
// thread, "<game id>-<pid>-<tid>-<thread creation time>.json" in
// "runtime-process-thread-journal" of the data folder, holding the priority found and
// the one written. Also the checks that an open thread is still the journalled one,
// and the restore of one journal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/thread_calls.h"
#include "games/runtime/instance_keys.h"
#include "json/record.h"

namespace kova::games::runtime {

inline constexpr std::string_view kThreadPriorityJournalFolder = "runtime-process-thread-journal";
inline constexpr std::string_view kThreadJournalVersionRefused = "线程事务日志版本不受支持";

struct ThreadPriorityJournal {
  std::uint32_t schema_version = 1;
  ThreadInstanceKey key;
  std::string exe_path;
  std::int32_t original_priority = 0;
  std::int32_t target_priority = 1;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = ThreadPriorityJournal;
    using json::field;
    return json::record<J>("ThreadPriorityJournal", field("schema_version", &J::schema_version),
                           field("key", &J::key), field("exe_path", &J::exe_path),
                           field("original_priority", &J::original_priority),
                           field("target_priority", &J::target_priority), field("saved_at", &J::saved_at));
  }
};

// The process creation time is inside the document, not in the name.
Result<std::string> thread_priority_journal_path(platform::Environment& environment, const ThreadInstanceKey& key);
// Through the flush-and-replace writer, so a crash never leaves a raised thread
// without its journal.
Result<void> write_thread_priority_journal(storage::AtomicWriter& writer, const std::string& path,
                                           const ThreadPriorityJournal& journal);

// The open thread still belongs to the key's process (pid and process creation time)
// and is the key's thread (creation time), checked in that order.
Result<void> verify_thread_identity(platform::Processes& processes, platform::ThreadHandle thread,
                                    const ThreadInstanceKey& key);

// The key's thread opened with the limited query and set rights, checked to be the
// key's, and its priority as read then.
struct CheckedThread {
  probes::OpenedThread thread;
  int priority = 0;
};
Result<CheckedThread> open_checked_thread(platform::Platform& platform, const ThreadInstanceKey& key);

// Puts the journal's original priority back when the thread still reads the target,
// and removes the journal once settled: the process or the thread gone, the pid taken
// by another process, the priority changed by someone else since, or the original
// read back. Any other answer keeps the journal and says why.
std::optional<std::string> restore_thread_priority_from_journal(GamesContext& context, const std::string& path,
                                                                const ThreadPriorityJournal& journal);

// Every journal of the folder: version 1 with a value the kind could have written is
// restored; the failures "<path>: <text>" joined with "; ".
std::optional<std::string> replay_thread_priority_journals(GamesContext& context);

}  // namespace kova::games::runtime

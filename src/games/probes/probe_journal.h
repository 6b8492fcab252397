#pragma once
// The journals of the real-game probes: one file per game instance and kind, written
// before the probe changes anything and removed once the restore read back exactly.
// A journal left by a crash is settled at the next start and before every probe of
// its kind; until it can be settled no probe of that kind runs.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/running_game.h"
#include "json/value.h"

namespace kova::games::probes {

// The proof that the caller holds GamesProcessState::runtime_write_lock.
using RuntimeWriteGuard = std::scoped_lock<std::mutex>;

// The kind's folder in the data folder; nothing is created.
Result<std::string> probe_journal_dir(platform::Environment& environment, std::string_view kind_folder);
// Game id, "-", pid and `name_ending` in the kind's folder. An id that may not name a
// file is refused with "游戏 ID 不能用作文件名，已拒绝".
Result<std::string> probe_journal_path(platform::Environment& environment, std::string_view kind_folder,
                                       std::string_view game_id, std::uint32_t pid, std::string_view name_ending);
// Pretty JSON through the atomic writer: flushed and moved over the journal in one
// replace, so a crash never leaves a change without its journal.
Result<void> write_probe_journal(storage::AtomicWriter& writer, const std::string& path, const json::Value& record);

// What the recovery needs of one parsed journal.
struct ParsedProbeJournal {
  std::uint32_t schema = 0;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  // A value an elevated process must not replay: the item text; the file stays.
  std::optional<std::string> refusal;
  // Puts the value back on the opened instance. nullopt: settled, remove the journal;
  // otherwise the item message and the journal stays.
  std::function<std::optional<std::string>(LimitedProcess& process)> restore;
  // A kind whose setting belongs to a thread opens that thread itself: when set, it
  // takes the place of opening the process and of `restore`.
  std::function<std::optional<std::string>()> restore_without_process;
};

// The identity every probe journal carries, before its kind adds what it refuses and
// how it restores.
template <class Journal>
ParsedProbeJournal parsed_journal_head(const Journal& journal) {
  return {journal.schema, journal.pid, journal.creation_time, std::nullopt, {}, {}};
}

struct ProbeJournalKind {
  std::string_view folder;
  // The item of a journal whose schema is not 1.
  std::function<std::string(std::uint32_t schema)> version_message;
  // The JSON reader's text on failure.
  std::function<Result<ParsedProbeJournal>(std::string_view text)> parse;
};

// One pass over the kind's folder. Every journal is tried; the items ("<path>: <message>")
// are joined with "; " in folder order. A folder that does not exist holds none; one that
// cannot be listed is the failure.
Result<void> recover_probe_journals(platform::Platform& platform, const ProbeJournalKind& kind,
                                    const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

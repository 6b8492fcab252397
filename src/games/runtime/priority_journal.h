#pragma once
// The journal the I/O and process priority kinds write before they change a running
// game: one file per instance, "<game id>-<pid>-<creation time>.json" in the kind's
// folder of the data folder, holding the value found and the value written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/game_id.h"
#include "games/games_context.h"
#include "games/probes/running_game.h"
#include "games/runtime/instance_keys.h"
#include "json/record.h"

namespace kova::games::runtime {

struct PriorityJournal {
  std::uint32_t schema_version = 1;
  PriorityInstanceKey key;
  std::string exe_path;
  std::uint32_t original_priority = 0;
  std::uint32_t target_priority = 0;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = PriorityJournal;
    using json::field;
    return json::record<J>("PriorityJournal", field("schema_version", &J::schema_version), field("key", &J::key),
                           field("exe_path", &J::exe_path), field("original_priority", &J::original_priority),
                           field("target_priority", &J::target_priority), field("saved_at", &J::saved_at));
  }
};

inline constexpr std::string_view kJournalValuesInvalid = "事务日志记录的原值无效，保留日志";

// The kind's folder joined with the instance's file name; an id that may not name a
// file is refused with `refusal`.
Result<std::string> priority_journal_path(platform::Environment& environment, std::string_view folder,
                                          const PriorityInstanceKey& key,
                                          std::string_view refusal = kGameIdRefusedAsFileName);
Result<void> write_priority_journal(storage::AtomicWriter& writer, const std::string& path,
                                    const PriorityJournal& journal);

// How a kind words the identity checks of a restore.
struct IdentityTexts {
  std::string_view creation_time_unreadable;  // before the system's text
  std::string_view image_path_unreadable;
  std::string_view path_mismatch = "恢复目标路径与事务日志不一致";
  std::string_view set_rights_unavailable = "";  // before the text of the failed open
};

// The instance of a journal, checked before anything is written back: gone (its pid
// not running, or running with another creation time) removes the journal and
// answers nullopt with `removed`; a process list that cannot be taken, an unreadable
// or different identity keeps it and answers the reason. Otherwise the opened process.
struct RestoreTarget {
  std::optional<probes::LimitedProcess> process;
  std::optional<std::string> error;  // with no process: the restore's result
};
RestoreTarget open_journal_instance(GamesContext& context, const std::string& path, const PriorityJournal& journal,
                                    const IdentityTexts& texts);

// The start-up walk of a kind's folder: every ".json" file is read, its version and
// values checked and handed to `restore`. The failures "<path>: <text>" joined with
// "; " in listing order; a folder that cannot be listed holds nothing to restore.
struct JournalFolderRules {
  std::string_view folder;
  std::string_view version_refusal;
  std::function<bool(const PriorityJournal&)> values_valid;
  std::function<std::optional<std::string>(const std::string& path, const PriorityJournal&)> restore;
};
std::optional<std::string> replay_priority_journals(GamesContext& context, const JournalFolderRules& rules);

}  // namespace kova::games::runtime

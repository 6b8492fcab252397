#pragma once
// The user's side of background isolation: the list of background processes with
// the rule each one has, the rule save (validated, normalised, sorted; processes that
// leave the selection are put back at once), the history reset, and the restore of
// every isolated process at exit.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/governor/background_documents.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}
namespace kova::storage {
struct ProcessListEntry;
}

namespace kova::games::background {

inline constexpr const char* kRulesRefusedWhileExiting =
    "应用正在退出或恢复，暂不允许更改后台规则。";

struct BackgroundCandidate {
  std::string process_name;  // normalised
  std::uint64_t running_instances = 0;
  std::string action;  // "isolate_only", "excluded" or "default"
  bool legacy_selected = false;

  bool operator==(const BackgroundCandidate&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using C = BackgroundCandidate;
    return record<C>("BackgroundCandidate", field("process_name", &C::process_name),
                     field("running_instances", &C::running_instances), field("action", &C::action),
                     field("legacy_selected", &C::legacy_selected));
  }
};

struct BackgroundSelectionView {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  bool auto_manage_enabled = false;
  bool migration_pending = false;
  std::vector<BackgroundCandidate> candidates;  // ascending by name, bytewise

  static auto json_record() {
    using namespace kova::json;
    using V = BackgroundSelectionView;
    return record<V>(
        "BackgroundSelectionView", field("schema_version", &V::schema_version),
        field("revision", &V::revision), field("auto_manage_enabled", &V::auto_manage_enabled),
        field("migration_pending", &V::migration_pending), field("candidates", &V::candidates));
  }
};

// Takes no lock: it only reads the documents and the given process list.
Result<BackgroundSelectionView> background_list(
    GamesContext& context, const std::vector<storage::ProcessListEntry>& processes);

// Answers the document it wrote. Every check runs before anything is touched.
Result<governor::BackgroundRules> background_selection_save(
    GamesContext& context, bool auto_manage_enabled, std::vector<governor::BackgroundRule> rules);

Result<void> background_history_clear(GamesContext& context);

// Every background snapshot restored; the isolation state forgets what it isolated.
Result<void> restore_all_background_isolation(GamesContext& context);

// The exit's marks: raised before the restore, lowered when the exit is abandoned.
void raise_background_stop(GamesContext& context);
void lower_background_stop(GamesContext& context);
// Returns once a tick or a command under way has finished.
void wait_for_background_lock(GamesContext& context);

}  // namespace kova::games::background

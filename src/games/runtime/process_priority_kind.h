#pragma once
// Game process priority class: a running game is set to the class its saved policy
// asks for (High, Above Normal or Realtime) with a journal written first, watched,
// re-asserted within the shared limits and given its original class back when it
// stops being a target, when the runtime policies stop and at the next start after a
// crash. A game at Realtime is never set to another class. While an original could
// not be put back, no new game is written until a clean restore-all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/runtime/kind_state.h"
#include "json/record.h"

namespace kova::games::runtime {

inline constexpr std::string_view kProcessPriorityJournalFolder = "runtime-process-priority-journal";

struct ProcessPriorityTarget {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t policy_revision = 0;
  std::uint32_t target_class = 0;

  static auto json_record() {
    using T = ProcessPriorityTarget;
    using json::field;
    return json::record<T>("ProcessPriorityTarget", field("game_id", &T::game_id), field("pid", &T::pid),
                           field("creation_time", &T::creation_time), field("policy_revision", &T::policy_revision),
                           field("target_class", &T::target_class));
  }
};

// 0x80 "High", 0x8000 "Above Normal", 0x100 "Realtime", any other class as its hex code.
std::string priority_class_name(std::uint32_t priority_class);
// SetPriorityClass on a handle with the set right.
Result<void> set_priority_class_raw(platform::Platform& platform, platform::ProcessHandle process,
                                    std::uint32_t priority_class);

// Each call takes runtime_write_lock for its whole run.
std::vector<RuntimeKindOutcome> maintain_game_process_priority(GamesContext& context, RuntimeKindState& state,
                                                               const std::vector<ProcessPriorityTarget>& targets);
// Releases every instance, then replays what is left in the journal folder; a run
// without any failure clears the kind's recovery error.
std::optional<std::string> restore_game_process_priority(GamesContext& context, RuntimeKindState& state);
RuntimeKindState recover_process_priority_journal(GamesContext& context);

Result<std::string> process_priority_journal_path(platform::Environment& environment, const PriorityInstanceKey& key);

}  // namespace kova::games::runtime

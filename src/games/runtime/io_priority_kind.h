#pragma once
// Game I/O priority: a running game whose saved policy asks for I/O priority "high"
// is raised to High (3) with a journal written first, watched, re-asserted within
// the shared limits and given its original value back when it stops being a target,
// when the runtime policies stop and at the next start after a crash. Critical and
// anything above High is never touched.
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

inline constexpr std::string_view kIoJournalFolder = "runtime-process-io-journal";

struct RuntimePolicyTarget {
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t policy_revision = 0;

  static auto json_record() {
    using T = RuntimePolicyTarget;
    using json::field;
    return json::record<T>("RuntimePolicyTarget", field("game_id", &T::game_id), field("pid", &T::pid),
                           field("creation_time", &T::creation_time), field("policy_revision", &T::policy_revision));
  }
};

// Each call takes runtime_write_lock for its whole run.
std::vector<RuntimeKindOutcome> maintain_game_io_priority(GamesContext& context, RuntimeKindState& state,
                                                          const std::vector<RuntimePolicyTarget>& targets);
std::optional<std::string> restore_game_io_priority(GamesContext& context, RuntimeKindState& state);
RuntimeKindState recover_io_priority_journal(GamesContext& context);

Result<std::string> io_priority_journal_path(platform::Environment& environment, const PriorityInstanceKey& key);

}  // namespace kova::games::runtime

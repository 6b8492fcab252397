#pragma once
// Game memory priority: a running game whose saved policy asks for a memory priority
// level (P1-P5) is set to it with a journal written first. The first outside change
// ends the tool's hold on that instance for good (no restore, journal dropped); the
// original comes back when the game stops being a target, when the runtime policies
// stop and at the next start after a crash. Takes no lock: its callers never overlap.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games::runtime {

inline constexpr std::string_view kGameMemoryJournalFolder = "runtime-game-memory-priority-journal";
// Read at start-up only: nothing in this system writes it any more.
inline constexpr std::string_view kLegacyMemoryJournalFolder = "runtime-memory-priority-journal";

struct GameMemoryPriorityTarget {
  std::string game_id;
  std::string process_name;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  std::uint32_t target_level = 0;

  static auto json_record() {
    using T = GameMemoryPriorityTarget;
    using json::field;
    return json::record<T>("GameMemoryPriorityTarget", field("game_id", &T::game_id),
                           field("process_name", &T::process_name), field("creation_time", &T::creation_time),
                           field("pid", &T::pid), field("target_level", &T::target_level));
  }
};

// One journal per instance, written before the first change.
struct GameMemoryPriorityJournal {
  std::uint32_t schema_version = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::string process_name;
  std::uint64_t creation_time = 0;
  std::string exe_path;
  std::uint32_t original_priority = 0;
  std::uint32_t applied_priority = 0;
  std::uint64_t saved_at_unix_ms = 0;

  static auto json_record() {
    using J = GameMemoryPriorityJournal;
    using json::field;
    return json::record<J>("PriorityJournal", field("schema_version", &J::schema_version),
                           json::object_field_or("game_id", &J::game_id, std::string()), field("pid", &J::pid),
                           field("process_name", &J::process_name), field("creation_time", &J::creation_time),
                           field("exe_path", &J::exe_path), field("original_priority", &J::original_priority),
                           field("applied_priority", &J::applied_priority),
                           field("saved_at_unix_ms", &J::saved_at_unix_ms));
  }
};

struct GameMemoryInstanceKey {
  std::string game_id;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  auto operator<=>(const GameMemoryInstanceKey&) const = default;
};

struct GameMemoryPriorityInstanceState {
  GameMemoryPriorityTarget target;  // its level is the level the instance is held at
  std::string image_path;
  std::string phase;
  std::optional<std::string> error;
  std::uint32_t original_level = 0;
  std::uint32_t observed_level = 0;
  bool owned = false;  // a journal of the tool's stands behind the instance
};

struct GameMemoryPriorityState {
  std::optional<std::string> startup_error;
  std::map<GameMemoryInstanceKey, GameMemoryPriorityInstanceState> instances;
  std::map<GameMemoryInstanceKey, std::string> instance_errors;  // what made an instance "degraded"
  // What the last call could not release of the instances it was no longer given.
  std::optional<std::string> release_error;
};

struct GameMemoryPriorityOutcome {
  std::string game_id;
  std::string phase;
  std::optional<std::string> target;
  std::optional<std::string> current;
  std::optional<std::string> error;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;

  static auto json_record() {
    using O = GameMemoryPriorityOutcome;
    using json::field;
    using json::optional_field;
    return json::record<O>("GameMemoryPriorityOutcome", field("game_id", &O::game_id), field("phase", &O::phase),
                           optional_field("target", &O::target), optional_field("current", &O::current),
                           optional_field("error", &O::error), field("creation_time", &O::creation_time),
                           field("pid", &O::pid));
  }
};

// "最低保护 (P1)" .. "最高保护 (P5)"; any other level "P<level>".
std::string memory_priority_label(std::uint32_t level);

Result<std::string> game_memory_priority_journal_path(platform::Environment& environment, std::string_view game_id,
                                                      std::uint32_t pid, std::uint64_t creation_time);

std::vector<GameMemoryPriorityOutcome> maintain_game_memory_priority(
    GamesContext& context, GameMemoryPriorityState& state, const std::vector<GameMemoryPriorityTarget>& targets);
// Gives one tracked instance back; its state is gone afterwards whatever the result.
std::optional<std::string> release_game_memory_priority_instance(GamesContext& context,
                                                                 GameMemoryPriorityState& state,
                                                                 const GameMemoryInstanceKey& key);
std::optional<std::string> restore_game_memory_priority(GamesContext& context, GameMemoryPriorityState& state);
GameMemoryPriorityState recover_memory_priority_journals(GamesContext& context);

}  // namespace kova::games::runtime

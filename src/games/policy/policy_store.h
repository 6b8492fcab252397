#pragma once
// One runtime policy document per game in "game-policies" of the data folder. No
// lock and no cache: every call reads the file, every save replaces it atomically.
// Older documents are upgraded once when read; saves number their revisions.
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/policy/runtime_policy.h"

namespace kova::games {

inline constexpr const char* kPolicyFolder = "game-policies";

// The document of a game id that names a file; otherwise kInvalidGameIdFileName.
Result<std::string> game_policy_path(GamesContext& context, std::string_view game_id);
// Never fails: an unreadable topology gives an empty CPU plan.
RuntimePolicy default_runtime_policy(GamesContext& context, std::string_view game_id);
// The stored policy, normalised and validated; the default when none is stored.
Result<RuntimePolicy> load_game_policy(GamesContext& context, std::string_view game_id);
// Stores the policy with the next revision and the save's time, and answers it.
Result<RuntimePolicy> save_game_policy(GamesContext& context, RuntimePolicy policy);
Result<RuntimePolicy> load_or_create_game_policy(GamesContext& context, std::string_view game_id);
Result<void> delete_game_policy(GamesContext& context, std::string_view game_id);
// Whether the game's document is there; a query that fails is the failure.
Result<bool> game_policy_exists(GamesContext& context, std::string_view game_id);
Result<void> validate_runtime_policy(const RuntimePolicy& policy);
// "normal" is the older name of "p5".
std::string normalize_game_memory_priority(std::string_view level);

}  // namespace kova::games

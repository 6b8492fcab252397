#pragma once
// Reading and saving a game's policy together with its fullscreen flag, as the
// front end's two policy commands do.
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/policy/runtime_policy.h"

namespace kova::games {

inline constexpr const char* kGameNotFound = "游戏不存在";

// The stored policy (the default is stored on first use) showing the flag in effect.
Result<RuntimePolicy> game_policy_get(GamesContext& context, std::string_view game_id);
// Saves with the flag; a successful save moves cpu_plan_generation on.
Result<RuntimePolicy> game_policy_save(GamesContext& context, RuntimePolicy policy);

}  // namespace kova::games

/*
 * Answers the two policy commands by joining the policy store with the game library and the
 * fullscreen flag. Both look the game up first, so an unknown id fails before a policy is loaded,
 * created or saved. Reading then lays the flag in effect over the stored policy; saving passes
 * flag and policy to one call.
 */
#include "games/policy/game_policy_commands.h"

#include <algorithm>

#include "games/fullscreen_compat/fullscreen_compat.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"

namespace kova::games {
namespace {

Result<GameEntry> find_game(GamesContext& context, std::string_view game_id) {
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  auto found = std::find_if(games->begin(), games->end(), [&](const GameEntry& g) { return g.id == game_id; });
  if (found == games->end()) return fail(kGameNotFound);
  return std::move(*found);
}

}  // namespace

Result<RuntimePolicy> game_policy_get(GamesContext& context, std::string_view game_id) {
  auto game = find_game(context, game_id);
  if (!game) return std::unexpected(game.error());
  auto policy = load_or_create_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  auto in_effect = fullscreen_compat_status(context, *game);
  if (!in_effect) return std::unexpected(in_effect.error());
  // Changes the answer only: the document just loaded or created is not written again with this
  // flag.
  policy->disable_fullscreen_optimizations = *in_effect;
  return policy;
}

Result<RuntimePolicy> game_policy_save(GamesContext& context, RuntimePolicy policy) {
  auto game = find_game(context, policy.game_id);
  if (!game) return std::unexpected(game.error());
  if (const auto& selection = policy.thread_selection) {
    if (!context.confirm_thread(policy.game_id, selection->analysis_id, selection->tid)) {
      return fail("线程确认记录已过期或与当前分析不一致，请重新分析并验证");
    }
  }
  // Read out beforehand because the policy is moved in the call below, where the order of
  // evaluating arguments is not fixed.
  const bool disable = policy.disable_fullscreen_optimizations;
  auto saved = save_policy_with_fullscreen_compat(context, *game, disable, std::move(policy));
  if (!saved) return std::unexpected(saved.error());
  context.state.cpu_plan_generation.fetch_add(1);
  return saved;
}

}  // namespace kova::games

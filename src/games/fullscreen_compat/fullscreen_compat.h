#pragma once
// The fullscreen-optimisation switch of a game's policy, carried out through its
// compatibility layer value as one transaction with the policy save. The user's own
// value is kept in the game's snapshot and put back when the switch goes off or the
// game goes; a change cut short is finished or undone at the next status read. All
// three operations hold the fullscreen compat lock throughout.
#include "core/result.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/policy/runtime_policy.h"

namespace kova::games {

inline constexpr const char* kFullscreenChangePending = "全屏优化上次更改未完成恢复，已阻止后续写入";
inline constexpr const char* kFullscreenChangedOutside = "全屏优化兼容性标记已被外部修改，保留快照并停止覆盖";

// Sets the layer value for `disable`, saves the policy and settles the snapshot;
// answers the stored policy. A failure before the policy is stored is undone.
Result<RuntimePolicy> save_policy_with_fullscreen_compat(GamesContext& context, const GameEntry& game, bool disable,
                                                         RuntimePolicy policy);
// Whether the game's value holds the token now, after finishing a change cut short.
Result<bool> fullscreen_compat_status(GamesContext& context, const GameEntry& game);
// Puts the user's own value back before the game leaves the library.
Result<void> restore_fullscreen_compat(GamesContext& context, const GameEntry& game);

}  // namespace kova::games

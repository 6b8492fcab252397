#pragma once
// Governor facts kept across restarts: the count of successful background isolation
// writes, and the games whose shadow warm-up has completed.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"

namespace kova::games::governor {

Result<void> save_background_history(GamesContext& context, std::uint64_t successful_tuning_events,
                                     std::uint64_t updated_unix_ms);
// The stored count; 0 without a document. Read and parse failures carry the bare
// detail, for the caller's own prefix.
Result<std::uint64_t> read_background_history(GamesContext& context);

// Adds the ids to the cache (a set union) and writes it with both versions 1; a
// cache that cannot be read is left as it is.
Result<void> record_verified_games(GamesContext& context, const std::vector<std::string>& game_ids);
// Whether the cache lists every id; false for an empty list or an unreadable cache.
bool all_games_verified(GamesContext& context, const std::vector<std::string>& game_ids);

}  // namespace kova::games::governor

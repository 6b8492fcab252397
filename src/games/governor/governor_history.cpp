/*
 * Stores two documents in the data folder: the count of tuning events and the shadow cache with
 * its set of verified games. Saving the count replaces its document without reading it, while
 * recording games reads the cache, merges the ids and writes it back. A missing document reads as
 * empty. A failed read or parse ends record_verified_games before its write, so the stored cache
 * is not replaced by a nearly empty one.
 */
#include "games/governor/governor_history.h"

#include <algorithm>

#include "games/governor/background_documents.h"
#include "games/governor/governor_files.h"

namespace kova::games::governor {
namespace {

// The cache in use: one made under another schema or observation profile counts as
// empty.
Result<ShadowCache> read_shadow_cache(GamesContext& context, const std::string& path) {
  DocumentRead read = read_document(context, path);
  if (read.error) return fail(*read.error);
  if (!read.text) return ShadowCache{};
  auto cache = parse_shadow_cache_text(*read.text);
  if (!cache) return std::unexpected(cache.error());
  // This case is not an error, so the next record_verified_games writes over such a cache, which
  // then holds just the ids of that call.
  if (cache->schema_version != 1 || cache->profile_version != 1) return ShadowCache{};
  return cache;
}

}  // namespace

Result<void> save_background_history(GamesContext& context, std::uint64_t successful_tuning_events,
                                     std::uint64_t updated_unix_ms) {
  auto path = governor_file_path(context, kBackgroundHistoryFile);
  if (!path) return std::unexpected(path.error());
  return context.writer.write_text(*path,
                                   background_history_text({1, successful_tuning_events, updated_unix_ms}));
}

Result<std::uint64_t> read_background_history(GamesContext& context) {
  auto path = governor_file_path(context, kBackgroundHistoryFile);
  if (!path) return std::unexpected(path.error());
  DocumentRead read = read_document(context, *path);
  if (read.error) return fail(*read.error);
  if (!read.text) return std::uint64_t{0};
  auto history = parse_background_history_text(*read.text);
  if (!history) return std::unexpected(history.error());
  // Stricter than the cache: a foreign schema fails, since answering 0 would pass for a history
  // without any events.
  if (history->schema_version != 1)
    return fail("不支持的后台历史 schema " + std::to_string(history->schema_version));
  return history->successful_tuning_events;
}

Result<void> record_verified_games(GamesContext& context, const std::vector<std::string>& game_ids) {
  if (game_ids.empty()) return {};
  auto path = governor_file_path(context, kShadowCacheFile);
  if (!path) return std::unexpected(path.error());
  auto cache = read_shadow_cache(context, *path);
  if (!cache) return std::unexpected(cache.error());
  cache->verified_games.insert(game_ids.begin(), game_ids.end());
  return context.writer.write_text(*path, shadow_cache_text(*cache));
}

bool all_games_verified(GamesContext& context, const std::vector<std::string>& game_ids) {
  // std::all_of is true for an empty range, so without this line "no games" would count as "all
  // verified".
  if (game_ids.empty()) return false;
  auto path = governor_file_path(context, kShadowCacheFile);
  if (!path) return false;
  auto cache = read_shadow_cache(context, *path);
  if (!cache) return false;
  return std::all_of(game_ids.begin(), game_ids.end(),
                     [&](const std::string& id) { return cache->verified_games.contains(id); });
}

}  // namespace kova::games::governor

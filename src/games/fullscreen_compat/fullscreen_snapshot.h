#pragma once
// The per-game record of the user's own layer value while ours stands in its place
// ("fullscreen-snapshots/<game id>.json"), and of a change in progress.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/fullscreen_compat/layer_value.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kSnapshotFolder = "fullscreen-snapshots";

struct FullscreenSnapshot {
  std::string game_id;
  std::string exe_path;
  LayerValue original;  // the user's value before our first change
  LayerValue applied;   // ours in its place
  bool pending = false;
  std::optional<std::uint64_t> pending_revision;
  std::optional<bool> pending_target;
  std::optional<bool> pending_previous;
  // Keys of the layer value's path that our first change created; they go once the
  // user's value is back and they are empty again.
  std::vector<std::string> created_keys;

  bool operator==(const FullscreenSnapshot&) const = default;

  static auto json_record() {
    using S = FullscreenSnapshot;
    using json::field;
    return json::record<S>("Snapshot", field("game_id", &S::game_id), field("exe_path", &S::exe_path),
                           json::optional_field("original", &S::original),
                           json::optional_field("applied", &S::applied),
                           json::field_or("pending", &S::pending, false),
                           json::optional_field("pending_revision", &S::pending_revision),
                           json::optional_field("pending_target", &S::pending_target),
                           json::optional_field("pending_previous", &S::pending_previous),
                           json::field_or("created_keys", &S::created_keys, {}));
  }

  // The settled form: no change in progress.
  FullscreenSnapshot settled() const {
    return {game_id, exe_path, original, applied, false, std::nullopt, std::nullopt, std::nullopt, created_keys};
  }
};

// `applied` when its token state is `state`, else `original`.
const LayerValue& snapshot_value_for_state(const FullscreenSnapshot& snapshot, bool state);
// A game id that is not a plain file name names no snapshot (kInvalidGameIdFileName).
Result<std::string> fullscreen_snapshot_path(GamesContext& context, const GameEntry& game);
// nullopt when there is none; a snapshot that does not belong to the game or whose
// values contradict each other is refused whole.
Result<std::optional<FullscreenSnapshot>> load_fullscreen_snapshot(GamesContext& context, const GameEntry& game);
Result<void> write_fullscreen_snapshot(GamesContext& context, const GameEntry& game, const FullscreenSnapshot& snapshot);
Result<void> delete_fullscreen_snapshot(GamesContext& context, const GameEntry& game);

}  // namespace kova::games

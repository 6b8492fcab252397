#pragma once
// What the page does with the library: list the games with their icons and running
// state, add one from an executable path, switch its launch-time CPU priority, and
// remove it after undoing what the system changed for it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/policy/game_policy_commands.h"
#include "json/record.h"

namespace kova::games {

struct AddGameRequest {
  std::string name;
  std::string exe_path;

  static auto json_record() {
    using R = AddGameRequest;
    return json::record<R>("AddGameRequest", json::field("name", &R::name), json::field("exe_path", &R::exe_path));
  }
};

struct GameListItem {
  std::string id;
  std::string name;
  std::string exe_path;
  std::string process_name;
  std::optional<std::string> icon_data_url;
  // The live launch-time state; null when the game's snapshot could not be looked for,
  // with the reason in `prelaunch_error`.
  std::optional<bool> enable_prelaunch = false;
  std::optional<std::string> prelaunch_error;
  bool is_running = false;

  static auto json_record() {
    using G = GameListItem;
    using json::field;
    return json::record<G>("GameListItem", field("id", &G::id), field("name", &G::name),
                           field("exe_path", &G::exe_path), field("process_name", &G::process_name),
                           json::optional_field("icon_data_url", &G::icon_data_url),
                           json::optional_field("enable_prelaunch", &G::enable_prelaunch),
                           json::optional_field("prelaunch_error", &G::prelaunch_error),
                           field("is_running", &G::is_running));
  }
};

// Whether the launch-time priority is in force for `game`: a snapshot of ours and the
// value 6; the snapshot's failed query otherwise.
Result<bool> prelaunch_in_force(GamesContext& context, const GameEntry& game);
// Each flag becomes the live launch-time state. A snapshot that cannot be looked for
// fails the refresh: a flag guessed from it would be saved, or would skip the restore
// of a priority still in force.
Result<void> refresh_prelaunch_flags(GamesContext& context, std::vector<GameEntry>& games);
Result<GameEntry> add_game_entry(GamesContext& context, const std::string& name, const std::string& exe_path);
Result<void> remove_game_entry(GamesContext& context, std::string_view game_id);

// Shown only: a game whose snapshot cannot be looked for lists its launch-time state
// as unknown with the reason, the others as they are.
Result<std::vector<GameListItem>> game_list(GamesContext& context);
Result<GameListItem> game_add(GamesContext& context, const AddGameRequest& request);
Result<void> game_remove(GamesContext& context, std::string_view game_id);
// A failed library save puts the launch-time value back as it stood.
Result<void> game_update(GamesContext& context, std::string_view game_id, bool enable_prelaunch);
// The start-up step: the policy documents of games no longer in the library (a remove
// stopped between its library save and the policy's removal) are removed.
Result<void> finish_interrupted_game_removes(GamesContext& context);
// Exactly this image name, ".exe" included, ASCII letters without case.
bool game_detect_process(GamesContext& context, std::string_view process_name);

}  // namespace kova::games

/*
 * Reduces a status to sorted pids and sorted session tuples, so that comparing two views does not
 * depend on the order in which the status lists them.
 */
#include "games/resident/running_games_view.h"

#include <algorithm>

namespace kova::games::resident {

RunningGamesView running_games_view_of(const ResidentStatus& status) {
  RunningGamesView view;
  view.readable = status.monitoring && !status.library_error;
  view.pids = status.game_process_ids;
  std::sort(view.pids.begin(), view.pids.end());
  for (const auto& game : status.running_games) view.sessions.emplace_back(game.id, game.pid, game.started_unix_ms);
  std::sort(view.sessions.begin(), view.sessions.end());
  return view;
}

}  // namespace kova::games::resident

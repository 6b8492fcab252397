#pragma once
// The runtime kinds the governor stand-in drives: one row per kind, in the order of
// the start-up recoveries and the restore-all (process priority, CPU plan, I/O
// priority, GPU priority, hot thread, game memory priority), each with its place in
// the tick's order. A new kind adds one row; each row keeps its kind's state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/value.h"

namespace kova::testing {

struct DriveKind {
  std::string_view name;
  // Position in the tick: game memory priority, GPU, CPU plan, hot thread, I/O,
  // process priority.
  int tick_order = 0;
  // The start-up recovery; the returned state becomes the row's. Answers its error.
  std::function<std::optional<std::string>()> recover;
  // One maintain call with the targets as written in the script; the outcomes as JSON.
  std::function<Result<json::Value>(const json::Value& targets)> maintain;
  std::function<std::optional<std::string>()> restore_all;
};

std::vector<DriveKind> built_drive_kinds(games::GamesContext& context);

}  // namespace kova::testing

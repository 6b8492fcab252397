#pragma once
// What the stored rules select, the library's executable names, and the test that
// keeps system processes, anti-cheat components, the games and this program itself
// out of background management.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/result.h"
#include "games/games_context.h"

namespace kova::games::governor {

// Process names; two are one name only when their bytes are equal.
using NameSet = std::unordered_set<std::string>;

struct BackgroundSelection {
  NameSet selected;  // normalised names to isolate
  NameSet excluded;  // normalised names never to manage
  std::uint64_t selected_count = 0;
  std::uint64_t excluded_count = 0;
  std::uint64_t revision = 0;  // 0 for the legacy list
  bool auto_manage_enabled = true;
  // The selection came from a legacy list that names at least one process.
  bool migration_pending = false;
};

// From the rules document, or from the legacy list while there is none (nothing is
// written here: the legacy list becomes rules only when the user saves).
Result<BackgroundSelection> load_background_selection(GamesContext& context);

// Every library game's executable name, normalised. An unreadable library makes the
// selected names count as games (so nothing selected is taken over until the library
// reads again); the cause goes to the standard error stream.
NameSet load_background_game_names(GamesContext& context);

// The twenty names background isolation never manages.
extern const std::array<std::string_view, 20> kUnmanagedBackgroundNames;

// Blank, one of the twenty names, a library game or this program's own executable.
bool is_protected_background_process(GamesContext& context, std::string_view name, const NameSet& game_names);
bool is_manageable_background_process(GamesContext& context, std::string_view name, const NameSet& game_names);

}  // namespace kova::games::governor

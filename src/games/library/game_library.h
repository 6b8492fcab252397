#pragma once
// The user's list of games: one document in the data folder, read afresh by every
// operation and replaced as a whole. A list kept beside the executable by an older
// layout is migrated once, checked and archived.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kLibraryFileName = "game-library.json";
inline constexpr const char* kLegacyLibraryFileName = "game_library.json";
inline constexpr const char* kLegacyArchiveSuffix = ".migrated.bak";

struct GameEntry {
  std::string id;
  std::string name;
  std::string exe_path;
  std::string process_name;
  bool enable_prelaunch = false;

  bool operator==(const GameEntry&) const = default;

  static auto json_record() {
    using G = GameEntry;
    using json::field;
    return json::record<G>("GameEntry", field("id", &G::id), field("name", &G::name),
                           field("exe_path", &G::exe_path), field("process_name", &G::process_name),
                           field("enable_prelaunch", &G::enable_prelaunch));
  }
};

struct ParsedLibrary {
  std::vector<GameEntry> games;
  bool bare_array = false;  // the older form, to be rewritten
};

Result<std::vector<GameEntry>> load_game_library(GamesContext& context);
Result<void> save_game_library(GamesContext& context, const std::vector<GameEntry>& games);
Result<ParsedLibrary> parse_game_library(std::string_view text);
Result<void> validate_game_library(const std::vector<GameEntry>& games);
Result<void> archive_legacy_game_library(GamesContext& context, const std::string& legacy_path);
bool game_library_entries_differ(const std::vector<GameEntry>& a, const std::vector<GameEntry>& b);
// Validates, then writes {"schema_version": 1, "games": [...]} through the atomic writer.
Result<void> write_game_library_file(GamesContext& context, const std::string& path,
                                     const std::vector<GameEntry>& games);

}  // namespace kova::games

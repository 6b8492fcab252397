#pragma once
// Running processes ranked as games, so a game can be added from what runs now:
// system, anti-cheat and our own processes and anything under the Windows folder
// are left out; the rest is scored by its name, its folder and its windows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games {

struct GameProcessCandidate {
  std::uint32_t pid = 0;
  std::string process_name;
  std::optional<std::string> exe_path;
  std::optional<std::string> creation_time;
  std::optional<std::string> icon_data_url;
  std::string display_name;
  bool already_added = false;
  std::optional<std::string> path_error;
  bool recommended = false;
  std::string confidence;
  std::vector<std::string> reasons;
  std::int32_t score = 0;  // decides the order, not sent

  static auto json_record() {
    using C = GameProcessCandidate;
    using json::field;
    using json::optional_field;
    return json::record<C>("GameProcessCandidate", field("pid", &C::pid), field("process_name", &C::process_name),
                           optional_field("exe_path", &C::exe_path),
                           optional_field("creation_time", &C::creation_time),
                           optional_field("icon_data_url", &C::icon_data_url),
                           field("display_name", &C::display_name), field("already_added", &C::already_added),
                           optional_field("path_error", &C::path_error), field("recommended", &C::recommended),
                           field("confidence", &C::confidence), field("reasons", &C::reasons));
  }
};

struct CandidateScore {
  std::int32_t score = 0;
  std::vector<std::string> reasons;
};

// The name the tables compare: invisible characters and white space trimmed from
// both ends, ASCII lower case.
std::string game_process_name_key(std::string_view image_name);
CandidateScore score_game_candidate(std::string_view image_name, std::optional<std::string_view> path,
                                    bool owns_foreground, bool owns_visible_window);
// The candidates in the order the page shows them.
void sort_game_candidates(std::vector<GameProcessCandidate>& candidates);
Result<std::vector<GameProcessCandidate>> scan_game_processes(GamesContext& context);

}  // namespace kova::games

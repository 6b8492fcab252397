#pragma once
// A game's executable path as the user gave it: Windows text, where "\" and "/" both
// separate components.
#include <string>
#include <string_view>
#include <vector>

namespace kova::games {

// The non-empty components; repeated separators count once.
std::vector<std::string_view> game_path_components(std::string_view path);
// Equal component by component, each compared exactly (letter case included).
bool same_game_path(std::string_view a, std::string_view b);
// The last component's text after its last "." (nullopt-like empty view with
// `has_extension` false when it has none: no ".", or a name that only starts with one).
struct PathExtension {
  bool present = false;
  std::string_view text;
};
PathExtension game_path_extension(std::string_view path);
// The last component without its extension.
std::string_view game_path_stem(std::string_view path);

}  // namespace kova::games

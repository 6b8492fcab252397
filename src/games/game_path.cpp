#include "games/game_path.h"

namespace kova::games {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

std::string_view last_component(std::string_view path) {
  auto parts = game_path_components(path);
  return parts.empty() ? std::string_view() : parts.back();
}

}  // namespace

std::vector<std::string_view> game_path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || separator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool same_game_path(std::string_view a, std::string_view b) {
  return game_path_components(a) == game_path_components(b);
}

PathExtension game_path_extension(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return {true, name.substr(dot + 1)};
}

std::string_view game_path_stem(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace kova::games

#include "games/game_id.h"

#include <optional>

#include "platform/paths.h"

namespace kova::games {

namespace {

constexpr std::size_t kMaxGameIdLength = 64;

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && platform::paths::is_separator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

bool game_id_names_file(std::string_view id) {
  if (id.empty() || id.size() > kMaxGameIdLength) return false;
  for (const char c : id) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

Result<std::string> game_file_path(std::string_view folder, std::string_view game_id, std::string_view name_rest,
                                   std::string_view refusal) {
  if (!game_id_names_file(game_id)) return fail(std::string(refusal));
  const std::string name = std::string(game_id) + std::string(name_rest);
  // Both separators count: the rest of the name must not open a folder on either system.
  if (name.find_first_of("\\/:") != std::string::npos) return fail(std::string(refusal));
  std::string path = platform::paths::join(folder, name);
  const auto parent = platform::paths::parent(path);
  const auto leaf = platform::paths::file_name(path);
  if (!parent || !leaf || *leaf != name || *parent != without_trailing_separators(folder)) {
    return fail(std::string(refusal));
  }
  return path;
}

}  // namespace kova::games

#pragma once
// Path syntax of the platform the executable runs on.
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform::paths {

// Joins with one separator unless `base` already ends in one (or is empty).
std::string join(std::string_view base, std::string_view component);
// Everything before the last component; nullopt when the path has no parent at all
// (empty path, bare root). A bare file name has the empty parent.
std::optional<std::string> parent(std::string_view path);
// The last component; nullopt when there is none (empty, root, or "..").
std::optional<std::string> file_name(std::string_view path);
bool is_absolute(std::string_view path);
bool is_separator(char c);

}  // namespace kova::platform::paths

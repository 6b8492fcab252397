#pragma once
// Path syntax of the machine: Windows rules whatever the host, so code that checks
// or joins a path the machine handed out gets what it would get on Windows. Both
// "\" and "/" separate components; joins put "\" in; a path's root is its drive
// ("C:\", or "C:" alone), its extended-length prefix ("\\?\C:\", "\\?\UNC\srv\share\"),
// its share ("\\srv\share\") or a lone separator (the current drive's root).
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform::paths {

inline constexpr char kSeparator = '\\';
inline constexpr std::string_view kExtendedPrefix = "\\\\?\\";

// Joins with one "\" unless `base` already ends in a separator (or is empty).
std::string join(std::string_view base, std::string_view component);
// Everything before the last component, the root kept whole ("C:\a" -> "C:\");
// nullopt when the path has no parent at all (empty path, bare root). A bare file
// name has the empty parent.
std::optional<std::string> parent(std::string_view path);
// The last component; nullopt when there is none (empty, root, "." or "..").
std::optional<std::string> file_name(std::string_view path);
// Fully qualified: a drive with its separator, a share or an extended-length path.
// A lone leading separator ("\x", the current drive) and "C:x" are not.
bool is_absolute(std::string_view path);
bool is_separator(char c);
// How many leading characters of `path` are its root (0 for a relative path).
std::size_t root_length(std::string_view path);

}  // namespace kova::platform::paths

#include "platform/paths.h"

namespace kova::platform::paths {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive(std::string_view path) {
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
}

// The end of the component that starts at `from`, or the path's end.
std::size_t component_end(std::string_view path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) ++from;
  return from;
}

// "srv\share\" after a share's leading separators: both names and the separator
// after them when there is one.
std::size_t share_root_end(std::string_view path, std::size_t from) {
  std::size_t end = component_end(path, from);
  if (end < path.size()) end = component_end(path, end + 1);
  return end < path.size() ? end + 1 : end;
}

// Strips trailing separators, never into the root.
std::string_view strip_trailing(std::string_view path) {
  const std::size_t root = root_length(path);
  while (path.size() > root && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

// The position of the last separator after the root, or npos.
std::size_t last_separator(std::string_view path) {
  const std::size_t root = root_length(path);
  for (std::size_t i = path.size(); i > root; --i)
    if (is_separator(path[i - 1])) return i - 1;
  return std::string_view::npos;
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t root_length(std::string_view path) {
  if (path.starts_with(kExtendedPrefix)) {
    const std::string_view rest = path.substr(kExtendedPrefix.size());
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
        (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\')
      return share_root_end(path, kExtendedPrefix.size() + 4);
    if (has_drive(rest))
      return kExtendedPrefix.size() + (rest.size() > 2 && rest[2] == '\\' ? 3 : 2);
    return component_end(path, kExtendedPrefix.size());
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))
    return share_root_end(path, 2);
  if (has_drive(path)) return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  if (!path.empty() && is_separator(path[0])) return 1;
  return 0;
}

bool is_absolute(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return has_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

std::string join(std::string_view base, std::string_view component) {
  std::string out(base);
  if (!out.empty() && !is_separator(out.back())) out.push_back(kSeparator);
  out.append(component);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  path = strip_trailing(path);
  const std::size_t root = root_length(path);
  if (path.size() == root) return std::nullopt;
  const std::size_t pos = last_separator(path);
  if (pos == std::string_view::npos) return std::string(path.substr(0, root));
  return std::string(strip_trailing(path.substr(0, pos + 1)));
}

std::optional<std::string> file_name(std::string_view path) {
  path = strip_trailing(path);
  const std::size_t root = root_length(path);
  if (path.size() == root) return std::nullopt;
  const std::size_t pos = last_separator(path);
  const std::string_view name = path.substr(pos == std::string_view::npos ? root : pos + 1);
  if (name == ".." || name == "." || name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace kova::platform::paths

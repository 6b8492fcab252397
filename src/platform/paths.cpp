#include "platform/paths.h"

namespace kova::platform::paths {

#if defined(_WIN32)
bool is_separator(char c) { return c == '\\' || c == '/'; }
constexpr char kSeparator = '\\';
bool is_absolute(std::string_view path) {
  return (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) ||
         (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}
#else
bool is_separator(char c) { return c == '/'; }
constexpr char kSeparator = '/';
bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }
#endif

std::string join(std::string_view base, std::string_view component) {
  std::string out(base);
  if (!out.empty() && !is_separator(out.back())) out.push_back(kSeparator);
  out.append(component);
  return out;
}

namespace {
// Strips trailing separators, keeping a lone root.
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  return path;
}
}  // namespace

std::optional<std::string> parent(std::string_view path) {
  path = strip_trailing(path);
  if (path.empty() || (path.size() == 1 && is_separator(path[0]))) return std::nullopt;
  const auto pos = path.find_last_of(
#if defined(_WIN32)
      "\\/"
#else
      "/"
#endif
  );
  if (pos == std::string_view::npos) return std::string();
  if (pos == 0) return std::string(path.substr(0, 1));
  return std::string(strip_trailing(path.substr(0, pos)));
}

std::optional<std::string> file_name(std::string_view path) {
  path = strip_trailing(path);
  if (path.empty() || (path.size() == 1 && is_separator(path[0]))) return std::nullopt;
  const auto pos = path.find_last_of(
#if defined(_WIN32)
      "\\/"
#else
      "/"
#endif
  );
  std::string_view name = pos == std::string_view::npos ? path : path.substr(pos + 1);
  if (name == ".." || name == "." || name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace kova::platform::paths

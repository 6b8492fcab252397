#include "platform/win_path.h"

namespace kova::platform::win_path {
namespace {

bool is_any_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with_drive(std::string_view s) { return s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':'; }

// The end of the next component starting at `from` (the next separator or the end).
std::size_t component_end(std::string_view path, std::size_t from, bool verbatim) {
  while (from < path.size() && !(verbatim ? path[from] == '\\' : is_any_separator(path[from]))) ++from;
  return from;
}

// "\\server\share" style: the two names after a share prefix's leading text.
std::size_t share_end(std::string_view path, std::size_t from, bool verbatim) {
  std::size_t end = component_end(path, from, verbatim);
  if (end < path.size()) end = component_end(path, end + 1, verbatim);
  return end;
}

}  // namespace

ParsedPath parse(std::string_view path) {
  ParsedPath out;
  std::size_t rest = 0;
  if (path.starts_with("\\\\?\\")) {
    const std::string_view after = path.substr(4);
    if (after.size() >= 4 && (after.substr(0, 4) == "UNC\\" || after.substr(0, 4) == "unc\\")) {
      out.prefix = PrefixKind::verbatim_unc;
      rest = share_end(path, 8, true);
    } else if (starts_with_drive(after)) {
      out.prefix = PrefixKind::verbatim_disk;
      rest = 6;
    } else {
      out.prefix = PrefixKind::verbatim;
      rest = component_end(path, 4, true);
    }
  } else if (path.size() >= 4 && is_any_separator(path[0]) && is_any_separator(path[1]) && path[2] == '.' &&
             is_any_separator(path[3])) {
    out.prefix = PrefixKind::device;
    rest = component_end(path, 4, false);
  } else if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
    out.prefix = PrefixKind::unc;
    rest = share_end(path, 2, false);
  } else if (starts_with_drive(path)) {
    out.prefix = PrefixKind::disk;
    rest = 2;
  }
  out.prefix_text = path.substr(0, rest);
  const bool verbatim = is_verbatim(out.prefix);
  if (rest < path.size() && (verbatim ? path[rest] == '\\' : is_any_separator(path[rest]))) {
    out.has_root = true;
    ++rest;
  }
  while (rest < path.size()) {
    const std::size_t end = component_end(path, rest, verbatim);
    const std::string_view part = path.substr(rest, end - rest);
    if (!part.empty() && (verbatim || part != ".")) out.components.push_back(part);
    rest = end + 1;
  }
  return out;
}

bool is_verbatim(PrefixKind kind) {
  return kind == PrefixKind::verbatim_disk || kind == PrefixKind::verbatim_unc || kind == PrefixKind::verbatim;
}

bool is_absolute(const ParsedPath& parsed) {
  // Only a plain drive needs its root separator: a share, device or verbatim prefix
  // names a root by itself.
  if (parsed.prefix == PrefixKind::none) return false;
  return parsed.has_root || parsed.prefix != PrefixKind::disk;
}

bool has_parent_step(const ParsedPath& parsed) {
  for (std::string_view part : parsed.components)
    if (part == "..") return true;
  return false;
}

bool is_local_drive(const ParsedPath& parsed) {
  return parsed.prefix == PrefixKind::disk || parsed.prefix == PrefixKind::verbatim_disk;
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !is_any_separator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  const ParsedPath parsed = parse(path);
  if (parsed.components.empty()) return std::nullopt;
  std::string out(parsed.prefix_text);
  if (parsed.has_root) out.push_back('\\');
  for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parsed.components[i]);
  }
  return out;
}

std::vector<std::string> walk_prefixes(std::string_view path) {
  const ParsedPath parsed = parse(path);
  std::vector<std::string> out;
  std::string built(parsed.prefix_text);
  if (!built.empty()) out.push_back(built);
  if (parsed.has_root) {
    built.push_back('\\');
    out.push_back(built);
  }
  for (std::string_view part : parsed.components) {
    built = join(built, part);
    out.push_back(built);
  }
  return out;
}

}  // namespace kova::platform::win_path

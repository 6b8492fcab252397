/*
 * Decides whether a name from the component archive may become a path below the target folder on
 * Windows. The whole name is tested first for forbidden characters and a leading slash, then each
 * part between slashes is tested alone. A single failed test refuses the name; nothing is repaired
 * or rewritten.
 */
#include <array>
#include <cstdint>
#include <vector>

#include "update/component_package.h"
#include "update/text_rules.h"

namespace kova::update {
namespace {

// Trailing slashes, which mark folder entries, are dropped first: "Web/" gives "Web". An inner
// double slash stays visible as an empty part, so "a//b" gives "a", "" and "b" and is refused by
// the caller.
std::vector<std::string_view> components_of(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Windows reserves these names whatever the extension, so only the text before the first dot
// counts: "NUL.txt" matches, "com10" does not.
bool is_device_name(std::string_view component) {
  const std::string stem = ascii_lower(component.substr(0, component.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// A character below U+0020 or in U+007F..U+009F (C1 controls are two bytes: C2 80..C2 9F).
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool is_safe_component_entry_name(std::string_view name, bool unix_symlink) {
  if (unix_symlink || name.empty()) return false;
  // Windows also separates folders at a backslash, but components_of splits at "/" alone and would
  // miss the ".." in "a\..\b".
  if (name.find('\\') != std::string_view::npos || name.starts_with('/')) return false;
  if (name.find('\0') != std::string_view::npos || has_control_character(name)) return false;
  if (name.find_first_of("*:<>?|") != std::string_view::npos) return false;
  for (std::string_view component : components_of(name)) {
    if (component.empty() || component == "." || component == "..") return false;
    // Windows drops trailing dots and spaces, so "a." would land on the file "a".
    if (component.ends_with(' ') || component.ends_with('.')) return false;
    if (is_device_name(component)) return false;
  }
  return true;
}

}  // namespace kova::update

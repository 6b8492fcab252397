#pragma once
// Windows path parsing as the system parses a path, with nothing normalised: the
// prefix (drive "C:", verbatim drive "\\?\C:", share "\\srv\share", verbatim share
// "\\?\UNC\srv\share", other verbatim "\\?\x", device "\\.\x"), whether a root
// separator follows it, and the components in order, ".." kept as it is. Either
// separator splits a plain path; a verbatim path splits at "\" only, as the system
// takes it literally. Joins put "\" in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::win_path {

enum class PrefixKind { none, disk, verbatim_disk, unc, verbatim_unc, verbatim, device };

struct ParsedPath {
  PrefixKind prefix = PrefixKind::none;
  // The prefix's own text, as it stands in the path.
  std::string_view prefix_text;
  bool has_root = false;
  // Every folder or file name after the root, "." dropped (a plain path only), ".."
  // kept; empty names between doubled separators are dropped.
  std::vector<std::string_view> components;
};

ParsedPath parse(std::string_view path);

bool is_verbatim(PrefixKind kind);
// Fully qualified: a prefix and a root; every prefix but a plain drive ("C:") counts
// as rooted by itself.
bool is_absolute(const ParsedPath& parsed);
bool has_parent_step(const ParsedPath& parsed);
// Only a drive, plain or verbatim, names a local disk.
bool is_local_drive(const ParsedPath& parsed);

// `base` and `name` with one "\" between (none added when `base` ends in a separator).
std::string join(std::string_view base, std::string_view name);

// The path without its last component, prefix and root kept ("C:\a" -> "C:\");
// nullopt when there is no component to take away (a bare drive or root).
std::optional<std::string> parent(std::string_view path);

// The paths a walk from the top inspects, in order: the prefix alone, the prefix with
// its root, then one more component each time up to the whole path.
std::vector<std::string> walk_prefixes(std::string_view path);

}  // namespace kova::platform::win_path

#pragma once
// The governor's comparison forms of process names and executable paths, and the
// names it never touches on its own.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kova::games::governor {

// Whether the comparison form also drops leading "\\?\" long-path prefixes. Image
// paths carry them; bare executable names are compared without that step.
enum class LongPathPrefix { keep, strip };

// The comparison form: invisible characters (NUL, zero-width space/joiners, word
// joiner, byte-order mark) removed anywhere, Unicode white space trimmed, then quotes
// trimmed, optionally every leading "\\?\" removed, then A-Z lower-cased. Forward
// slashes stay as they are.
std::string normalize_process_text(std::string_view text, LongPathPrefix prefix);
// The form of every executable name and image path in the governor.
std::string normalize_process_image_path(std::string_view text);

// The trimmed, A-Z lower-cased form under which background rules and selections
// compare names (" Discord.exe" and "discord.exe" are one name).
std::string normalize_rule_name(std::string_view name);

// System processes, anti-cheat clients, launchers, overlays and recorders, the
// Process Lasso family, a security tray and database servers: never picked
// automatically. Also read by the memory optimizer's target selection.
extern const std::array<std::string_view, 66> kProtectedProcessNames;
bool is_protected_process_name(std::string_view name);

// The file name of a Windows path: its last ordinary component, with "\" and "/" both
// separating, repeated and trailing separators and "." ignored and a drive, UNC or
// device prefix not counted. nullopt for a last ".." or a path with no ordinary
// component (empty, a bare root or drive).
std::optional<std::string_view> windows_file_name(std::string_view path);

}  // namespace kova::games::governor

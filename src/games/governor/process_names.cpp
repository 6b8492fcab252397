#include "games/governor/process_names.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace kova::games::governor {
namespace {

// UTF-8 forms of U+0000, U+200B, U+200C, U+200D, U+2060 and U+FEFF.
constexpr std::array<std::string_view, 6> kInvisible = {
    std::string_view("\0", 1), "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0", "\xEF\xBB\xBF"};

std::string without_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto hit = std::find_if(kInvisible.begin(), kInvisible.end(),
                                  [&](std::string_view mark) { return text.substr(i).starts_with(mark); });
    if (hit != kInvisible.end()) {
      i += hit->size();
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Skips one component and the separators after it.
std::string_view skip_component(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_separator(s[i])) ++i;
  while (i < s.size() && is_separator(s[i])) ++i;
  return s.substr(i);
}

// The path after its drive, UNC (\\server\share) or device (\\?\, \\.\) prefix.
std::string_view without_root_prefix(std::string_view s) {
  const bool doubled = s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]);
  if (doubled && s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) {
    s.remove_prefix(4);
    if (s.size() >= 4 && text::equal_ignoring_ascii_case(s.substr(0, 3), "UNC") && is_separator(s[3]))
      return skip_component(skip_component(s.substr(4)));
    if (is_drive(s)) return s.substr(2);
    // A device name (\\.\pipe, \\?\Volume{...}) is the prefix itself.
    return skip_component(s);
  }
  if (doubled) return skip_component(skip_component(s.substr(2)));
  if (is_drive(s)) return s.substr(2);
  return s;
}

}  // namespace

const std::array<std::string_view, 66> kProtectedProcessNames = {
    // System.
    "system", "registry", "smss.exe", "csrss.exe", "wininit.exe", "services.exe", "lsass.exe", "winlogon.exe",
    "fontdrvhost.exe", "dwm.exe", "explorer.exe", "svchost.exe", "audiodg.exe", "ctfmon.exe",
    // Anti-cheat and game protection.
    "vgc.exe", "vgtray.exe", "faceit.exe", "faceitclient.exe", "easyanticheat.exe", "easyanticheat_eos.exe",
    "beservice.exe", "sguard64.exe", "sguardsvc64.exe", "ace-tray.exe", "aclosgameproxy.exe", "crossproxy.exe",
    "taslogin64.exe", "无畏契约登录器.exe",
    // Game launchers.
    "riotclientservices.exe", "riotclientux.exe", "riotclientuxrender.exe", "steam.exe", "steamservice.exe",
    "steamwebhelper.exe", "epicgameslauncher.exe", "eadesktop.exe", "origin.exe", "battle.net.exe", "agent.exe",
    "ubisoftconnect.exe", "upc.exe", "uplay.exe",
    // Overlays, recorders and device tools.
    "discord.exe", "obs64.exe", "streamlabs obs.exe", "recorder.exe", "nvidia overlay.exe", "nvcontainer.exe",
    "nvdisplay.container.exe", "nvsphelper64.exe", "lghub.exe", "lghub_agent.exe", "lghub_system_tray.exe",
    "razercentral.exe", "razer synapse 3.exe",
    // The Process Lasso family.
    "bitsumsessionagent.exe", "processgovernor.exe", "processlasso.exe", "lassoinsights.exe",
    // Security tray.
    "hipstray.exe",
    // Database servers.
    "mysqld.exe", "mariadbd.exe", "postgres.exe", "redis-server.exe", "mongod.exe", "sqlservr.exe"};

std::string normalize_process_text(std::string_view input, LongPathPrefix prefix) {
  const std::string visible = without_invisible(input);
  std::string_view s = text::trim_unicode_space(visible);
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  if (prefix == LongPathPrefix::strip)
    while (s.starts_with("\\\\?\\")) s.remove_prefix(4);
  return text::ascii_lower(s);
}

std::string normalize_process_image_path(std::string_view text) {
  return normalize_process_text(text, LongPathPrefix::strip);
}

std::string normalize_rule_name(std::string_view name) { return text::ascii_lower(text::trim_unicode_space(name)); }

bool is_protected_process_name(std::string_view name) {
  const std::string normalized = normalize_process_image_path(name);
  return std::find(kProtectedProcessNames.begin(), kProtectedProcessNames.end(), normalized) !=
         kProtectedProcessNames.end();
}

std::optional<std::string_view> windows_file_name(std::string_view path) {
  std::string_view rest = without_root_prefix(path);
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    if (!component.empty() && component != ".") last = component;
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace kova::games::governor

#include "games/detection/game_candidates.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/text.h"
#include "core/unicode_lower.h"
#include "games/game_path.h"
#include "games/icons/exe_icon.h"
#include "games/library/game_library.h"
#include "storage/process_identity.h"

namespace kova::games {
namespace {

constexpr std::array<std::string_view, 19> kSkipNames = {
    "system",        "registry",         "smss.exe",         "csrss.exe",     "wininit.exe",
    "services.exe",  "lsass.exe",        "winlogon.exe",     "svchost.exe",   "audiodg.exe",
    "kova.exe",      "vgc.exe",          "vgtray.exe",       "faceit.exe",    "faceitclient.exe",
    "easyanticheat.exe", "easyanticheat_eos.exe", "beservice.exe", "brumel.exe"};
constexpr std::array<std::string_view, 16> kNonGames = {
    "obs.exe",     "obs64.exe",   "upc.exe",      "code.exe",         "steam.exe",        "chrome.exe",
    "msedge.exe",  "firefox.exe", "discord.exe",  "spotify.exe",      "explorer.exe",     "eadesktop.exe",
    "battle.net.exe", "riotclientux.exe", "riotclientservices.exe", "epicgameslauncher.exe"};
constexpr std::array<std::string_view, 6> kKnownGames = {"cs2.exe",       "r5apex.exe",
                                                         "overwatch.exe", "crossfire.exe",
                                                         "valorant-win64-shipping.exe",
                                                         "fortniteclient-win64-shipping.exe"};
constexpr std::array<std::string_view, 6> kPlatformFolders = {"\\steamapps\\common\\", "\\riot games\\",
                                                              "\\epic games\\",        "\\ea games\\",
                                                              "\\xboxgames\\",         "\\gog galaxy\\games\\"};
constexpr std::string_view kEngineSuffix = "-win64-shipping.exe";
constexpr std::int32_t kNonGameScore = -160;
constexpr std::int32_t kRecommendedScore = 60;
constexpr std::int32_t kHighConfidenceScore = 110;

bool listed(std::span<const std::string_view> names, std::string_view key) {
  return std::ranges::find(names, key) != names.end();
}

// Zero-width and joiner characters a name may carry unseen at either end.
constexpr std::array<std::string_view, 5> kInvisible = {"\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"};

std::string_view trim_process_name(std::string_view name) {
  for (bool changed = true; changed;) {
    changed = false;
    const std::string_view trimmed = text::trim_unicode_space(name);
    if (trimmed.size() != name.size()) changed = true;
    name = trimmed;
    for (auto mark : kInvisible) {
      if (name.starts_with(mark)) name.remove_prefix(mark.size()), changed = true;
      if (name.ends_with(mark)) name.remove_suffix(mark.size()), changed = true;
    }
  }
  return name;
}

std::string without_exe_suffixes(std::string_view name) {
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return std::string(name);
}

std::string windows_folder(platform::Environment& environment) {
  auto value = environment.get_var("WINDIR");
  if (!value || !text::is_valid_utf8(*value)) return "c:\\windows";
  return text::ascii_lower(*value);
}

// The folder itself, or a path that continues it: "c:\windowsgames" is not in it.
bool under_folder(std::string_view lower_path, std::string_view folder) {
  if (folder.empty() || !lower_path.starts_with(folder)) return false;
  return lower_path.size() == folder.size() || lower_path[folder.size()] == '\\' ||
         lower_path[folder.size()] == '/' || folder.back() == '\\' || folder.back() == '/';
}

const char* confidence_of(std::int32_t score) {
  if (score >= kHighConfidenceScore) return "high";
  return score >= kRecommendedScore ? "medium" : "low";
}

struct Library {
  std::set<std::string> paths;
  std::set<std::string> names;
};

Result<Library> library_keys(GamesContext& context) {
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  Library library;
  for (const auto& game : *games) {
    library.paths.insert(text::ascii_lower(game.exe_path));
    library.names.insert(game_process_name_key(game.process_name) + ".exe");
  }
  return library;
}

}  // namespace

std::string game_process_name_key(std::string_view image_name) {
  return text::ascii_lower(trim_process_name(image_name));
}

CandidateScore score_game_candidate(std::string_view image_name, std::optional<std::string_view> path,
                                    bool owns_foreground, bool owns_visible_window) {
  const std::string key = game_process_name_key(image_name);
  const std::string lower_path = path ? text::ascii_lower(*path) : std::string();
  CandidateScore out;
  if (listed(kNonGames, key)) out.score = kNonGameScore;
  if (listed(kKnownGames, key)) {
    out.score += 120;
    out.reasons.emplace_back("已知游戏进程");
  } else if (key.size() >= kEngineSuffix.size() && key.ends_with(kEngineSuffix)) {
    out.score += 70;
    out.reasons.emplace_back("常见游戏可执行文件");
  }
  if (std::ranges::any_of(kPlatformFolders, [&](std::string_view f) { return lower_path.contains(f); })) {
    out.score += 80;
    out.reasons.emplace_back("位于游戏平台游戏目录");
  }
  if (owns_visible_window) {
    out.score += 25;
    out.reasons.emplace_back("拥有可见窗口");
  }
  if (owns_foreground) {
    out.score += 25;
    out.reasons.emplace_back("当前前台窗口");
  }
  return out;
}

void sort_game_candidates(std::vector<GameProcessCandidate>& candidates) {
  std::vector<std::pair<std::string, GameProcessCandidate>> keyed;
  keyed.reserve(candidates.size());
  for (auto& c : candidates) keyed.emplace_back(text::unicode_lower(c.display_name), std::move(c));
  std::ranges::stable_sort(keyed, [](const auto& x, const auto& y) {
    const auto& a = x.second;
    const auto& b = y.second;
    if (a.recommended != b.recommended) return a.recommended;
    if (a.score != b.score) return a.score > b.score;
    if (a.already_added != b.already_added) return !a.already_added;
    if (x.first != y.first) return x.first < y.first;
    return a.pid < b.pid;
  });
  candidates.clear();
  for (auto& [key, c] : keyed) candidates.push_back(std::move(c));
}

Result<std::vector<GameProcessCandidate>> scan_game_processes(GamesContext& context) {
  auto& processes = context.platform.processes;
  const std::uint32_t own_pid = processes.current_process_id();
  auto own_session = storage::process_session_id(processes, own_pid);
  if (!own_session) return std::unexpected(own_session.error());
  const auto interactive = storage::interactive_process_ids(context.platform.windows);
  auto library = library_keys(context);
  if (!library) return std::unexpected(library.error());
  const std::string windows = windows_folder(context.platform.environment);

  std::vector<GameProcessCandidate> candidates;
  std::set<std::string> seen_paths;
  auto snapshot = storage::list_processes_checked(processes);
  if (!snapshot) return fail(std::string(storage::kProcessListFailed) + snapshot.error().message);
  for (const auto& process : *snapshot) {
    if (process.pid == own_pid || process.pid < 5) continue;
    const std::string key = game_process_name_key(process.exe_name);
    if (listed(kSkipNames, key)) continue;
    auto session = storage::process_session_id(processes, process.pid);
    if (!session || *session != *own_session) continue;

    GameProcessCandidate c;
    c.pid = process.pid;
    c.process_name = std::string(text::trim_unicode_space(process.exe_name));
    auto path = storage::query_process_image_path(processes, process.pid);
    if (!path) {
      c.path_error = path.error().message;
      c.display_name = without_exe_suffixes(process.exe_name);
      c.already_added = library->names.contains(key);
    } else {
      const std::string lower_path = text::ascii_lower(*path);
      if (under_folder(lower_path, windows) || !seen_paths.insert(lower_path).second) continue;
      const std::string_view stem = game_path_stem(*path);
      c.display_name = stem.empty() ? without_exe_suffixes(process.exe_name) : std::string(stem);
      c.icon_data_url = exe_icon_data_url(context.platform.shell_icons, context.state.icon_cache, *path);
      c.already_added = library->paths.contains(lower_path) || library->names.contains(key);
      c.exe_path = std::move(*path);
    }
    const bool foreground = interactive.foreground_pid == process.pid;
    const bool visible = interactive.visible_pids.contains(process.pid);
    auto score = score_game_candidate(process.exe_name, c.exe_path, foreground, visible);
    c.score = score.score;
    c.reasons = std::move(score.reasons);
    if (auto created = storage::process_creation_time(processes, process.pid))
      c.creation_time = std::to_string(*created);
    c.recommended = c.score >= kRecommendedScore;
    c.confidence = confidence_of(c.score);
    candidates.push_back(std::move(c));
  }
  sort_game_candidates(candidates);
  return candidates;
}

}  // namespace kova::games

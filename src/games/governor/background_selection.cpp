#include "games/governor/background_selection.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "games/governor/background_documents.h"
#include "games/governor/background_rules.h"
#include "games/governor/process_names.h"
#include "games/library/game_library.h"

namespace kova::games::governor {

const std::array<std::string_view, 20> kUnmanagedBackgroundNames = {
    "system",        "registry",        "smss.exe",        "csrss.exe",        "lsass.exe",
    "wininit.exe",   "services.exe",    "winlogon.exe",    "svchost.exe",      "audiodg.exe",
    "fontdrvhost.exe", "dwm.exe",       "vgc.exe",         "vgtray.exe",       "faceit.exe",
    "faceitclient.exe", "easyanticheat.exe", "easyanticheat_eos.exe", "beservice.exe", "hipstray.exe"};

Result<BackgroundSelection> load_background_selection(GamesContext& context) {
  auto rules = load_background_rules(context);
  if (!rules) return std::unexpected(rules.error());
  BackgroundSelection selection;
  if (*rules) {
    for (const BackgroundRule& rule : (*rules)->rules) {
      std::string name = normalize_rule_name(rule.process_name);
      if (rule.action == kActionExcluded) {
        selection.excluded.insert(std::move(name));
      } else if (rule.action == kActionIsolateOnly) {
        selection.selected.insert(std::move(name));
      } else {
        return fail("未知后台规则动作: " + rule.action);
      }
    }
    selection.revision = (*rules)->revision;
    selection.auto_manage_enabled = (*rules)->auto_manage_enabled;
  } else {
    auto legacy = load_legacy_background_names(context);
    if (!legacy) return std::unexpected(legacy.error());
    for (const std::string& raw : *legacy)
      if (std::string name = normalize_rule_name(raw); !name.empty()) selection.selected.insert(std::move(name));
    selection.migration_pending = !selection.selected.empty();
  }
  selection.selected_count = selection.selected.size();
  selection.excluded_count = selection.excluded.size();
  return selection;
}

NameSet load_background_game_names(GamesContext& context) {
  auto games = load_game_library(context);
  if (games) {
    NameSet names;
    for (const GameEntry& game : *games) names.insert(normalize_rule_name(game.process_name + ".exe"));
    return names;
  }
  std::fprintf(stderr, "后台隔离因游戏库不可用而停止接管: %s\n", games.error().message.c_str());
  auto selection = load_background_selection(context);
  return selection ? std::move(selection->selected) : NameSet{};
}

bool is_protected_background_process(GamesContext& context, std::string_view name, const NameSet& game_names) {
  const std::string normalized = normalize_rule_name(name);
  if (normalized.empty()) return true;
  if (std::find(kUnmanagedBackgroundNames.begin(), kUnmanagedBackgroundNames.end(), normalized) !=
      kUnmanagedBackgroundNames.end())
    return true;
  if (game_names.contains(normalized)) return true;
  auto own = context.platform.children.current_executable();
  if (own)
    if (auto file = windows_file_name(*own); file && normalize_rule_name(*file) == normalized) return true;
  return false;
}

bool is_manageable_background_process(GamesContext& context, std::string_view name, const NameSet& game_names) {
  return !is_protected_background_process(context, name, game_names);
}

}  // namespace kova::games::governor

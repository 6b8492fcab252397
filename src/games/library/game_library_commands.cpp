#include "games/library/game_library_commands.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "games/fullscreen_compat/fullscreen_compat.h"
#include "games/game_path.h"
#include "games/icons/exe_icon.h"
#include "games/ifeo/ifeo_priority.h"
#include "games/policy/policy_store.h"
#include "storage/data_folder.h"
#include "storage/presence.h"
#include "storage/process_identity.h"
#include "storage/uuid.h"

namespace kova::games {
namespace {

Result<std::vector<GameEntry>> load_refreshed(GamesContext& context) {
  auto games = load_game_library(context);
  if (!games) return games;
  if (auto refreshed = refresh_prelaunch_flags(context, *games); !refreshed) return std::unexpected(refreshed.error());
  return games;
}

std::set<std::string> running_image_names(platform::Processes& processes) {
  std::set<std::string> names;
  for (const auto& p : storage::list_processes(processes)) names.insert(text::ascii_lower(p.exe_name));
  return names;
}

GameListItem list_item(GamesContext& context, const GameEntry& game, bool running,
                       const Result<bool>& prelaunch) {
  return {game.id,
          game.name,
          game.exe_path,
          game.process_name,
          exe_icon_data_url(context.platform.shell_icons, context.state.icon_cache, game.exe_path),
          prelaunch ? std::optional<bool>(*prelaunch) : std::nullopt,
          prelaunch ? std::nullopt : std::optional<std::string>(prelaunch.error().message),
          running};
}

const GameEntry* find_game(const std::vector<GameEntry>& games, std::string_view game_id) {
  const auto it = std::ranges::find(games, game_id, &GameEntry::id);
  return it == games.end() ? nullptr : &*it;
}

}  // namespace

Result<bool> prelaunch_in_force(GamesContext& context, const GameEntry& game) {
  auto recorded = ifeo_snapshot_exists(context, game.id);
  if (!recorded) return std::unexpected(recorded.error());
  return *recorded && is_ifeo_priority_applied(context, game.process_name);
}

Result<void> refresh_prelaunch_flags(GamesContext& context, std::vector<GameEntry>& games) {
  for (auto& game : games) {
    auto in_force = prelaunch_in_force(context, game);
    if (!in_force) return std::unexpected(in_force.error());
    game.enable_prelaunch = *in_force;
  }
  return {};
}

Result<GameEntry> add_game_entry(GamesContext& context, const std::string& name, const std::string& exe_path) {
  auto games = load_refreshed(context);
  if (!games) return std::unexpected(games.error());
  auto meta = storage::metadata_if_present(context.platform.files, exe_path);
  if (!meta) return fail("读取游戏可执行文件失败: " + platform::os_error_text(meta.error()));
  if (!*meta || (*meta)->is_directory) return fail("游戏可执行文件不存在");
  const auto extension = game_path_extension(exe_path);
  if (!extension.present || !text::is_valid_utf8(extension.text) ||
      !text::equal_ignoring_ascii_case(extension.text, "exe"))
    return fail("只允许添加 .exe 游戏文件");
  const std::string_view stem = game_path_stem(exe_path);
  if (stem.empty()) return fail("无效的可执行文件路径");
  if (std::ranges::any_of(*games, [&](const GameEntry& g) { return text::equal_ignoring_ascii_case(g.exe_path, exe_path); }))
    return fail("该游戏已在库中");

  GameEntry entry{storage::new_uuid_v4(context.platform.random), name, exe_path, std::string(stem), false};
  games->push_back(entry);
  if (auto saved = save_game_library(context, *games); !saved) return std::unexpected(saved.error());
  return entry;
}

Result<void> remove_game_entry(GamesContext& context, std::string_view game_id) {
  auto games = load_refreshed(context);
  if (!games) return std::unexpected(games.error());
  if (const GameEntry* game = find_game(*games, game_id)) {
    auto recorded = ifeo_snapshot_exists(context, game_id);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded) {
      if (auto restored = restore_ifeo_cpu_priority(context, *game); !restored) return restored;
    }
  }
  if (std::erase_if(*games, [&](const GameEntry& g) { return g.id == game_id; }) == 0)
    return fail(kGameNotFound);
  return save_game_library(context, *games);
}

Result<std::vector<GameListItem>> game_list(GamesContext& context) {
  const auto running = running_image_names(context.platform.processes);
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  std::vector<GameListItem> items;
  items.reserve(games->size());
  for (const auto& game : *games)
    items.push_back(list_item(context, game, running.contains(text::ascii_lower(game.process_name + ".exe")),
                              prelaunch_in_force(context, game)));
  return items;
}

Result<GameListItem> game_add(GamesContext& context, const AddGameRequest& request) {
  auto entry = add_game_entry(context, request.name, request.exe_path);
  if (!entry) return std::unexpected(entry.error());
  if (auto policy = load_or_create_game_policy(context, entry->id); !policy) {
    // A game left in the library without its policy must not go unreported.
    std::string message = "创建游戏策略失败: " + policy.error().message;
    if (auto removed = remove_game_entry(context, entry->id); !removed)
      message += "；游戏库条目撤回失败: " + removed.error().message;
    return fail(std::move(message));
  }
  // Shown only: a snapshot that fails shows the game as not running.
  const bool running =
      storage::is_process_running(context.platform.processes, entry->process_name + ".exe").value_or(false);
  return list_item(context, *entry, running, entry->enable_prelaunch);
}

Result<void> game_remove(GamesContext& context, std::string_view game_id) {
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  const GameEntry* game = find_game(*games, game_id);
  if (!game) {
    // A remove stopped after the library lost the entry left only the policy: this
    // remove finishes it.
    if (!game_policy_path(context, game_id)) return fail(kGameNotFound);
    auto left = game_policy_exists(context, game_id);
    if (!left) return std::unexpected(left.error());
    if (!*left) return fail(kGameNotFound);
    return delete_game_policy(context, game_id);
  }
  // The system's changes are undone before the entry that records them goes.
  if (auto restored = restore_fullscreen_compat(context, *game); !restored) return restored;
  if (auto removed = remove_game_entry(context, game_id); !removed) return removed;
  return delete_game_policy(context, game_id);
}

Result<void> game_update(GamesContext& context, std::string_view game_id, bool enable_prelaunch) {
  auto games = load_refreshed(context);
  if (!games) return std::unexpected(games.error());
  auto it = std::ranges::find(*games, game_id, &GameEntry::id);
  if (it == games->end()) return fail(kGameNotFound);
  const bool was_applied = it->enable_prelaunch;
  if (enable_prelaunch) {
    if (auto applied = apply_ifeo_cpu_priority(context, *it); !applied) return applied;
  } else {
    auto recorded = ifeo_snapshot_exists(context, game_id);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded) {
      if (auto restored = restore_ifeo_cpu_priority(context, *it); !restored) return restored;
    }
  }
  it->enable_prelaunch = enable_prelaunch;
  auto saved = save_game_library(context, *games);
  if (saved || was_applied == enable_prelaunch) return saved;
  // The library could not follow: the launch-time value goes back to how it stood, so
  // a failed update changes nothing.
  auto undone = was_applied ? apply_ifeo_cpu_priority(context, *it) : restore_ifeo_cpu_priority(context, *it);
  if (!undone) return fail(saved.error().message + "；启动优先级未能撤回: " + undone.error().message);
  return saved;
}

Result<void> finish_interrupted_game_removes(GamesContext& context) {
  auto folder = storage::data_file_path(context.platform.environment, kPolicyFolder);
  if (!folder) return std::unexpected(folder.error());
  // The folder is read before the library: a game added meanwhile saves its library
  // entry before its policy, so every policy listed here has its entry in the library
  // read next, unless that game is gone.
  auto listed = storage::list_if_present(context.platform.directories, *folder);
  if (!listed) return fail(platform::os_error_text(listed.error()));
  if (!*listed) return {};
  const auto& entries = *listed;
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  constexpr std::string_view kSuffix = ".json";
  std::vector<std::string> failures;
  for (const auto& entry : *entries) {
    if (entry.is_directory || entry.name.starts_with('.') || !entry.name.ends_with(kSuffix)) continue;
    const std::string id = entry.name.substr(0, entry.name.size() - kSuffix.size());
    // A file no game id names was never a policy of ours.
    if (find_game(*games, id) || !game_policy_path(context, id)) continue;
    if (auto removed = delete_game_policy(context, id); !removed) failures.push_back(id + ": " + removed.error().message);
  }
  if (failures.empty()) return {};
  return fail(text::join(failures, "；"));
}

bool game_detect_process(GamesContext& context, std::string_view process_name) {
  return storage::is_process_running(context.platform.processes, process_name).value_or(false);
}

}  // namespace kova::games

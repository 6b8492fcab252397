#include "games/ifeo/ifeo_priority.h"

#include "core/text.h"
#include "games/game_id.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"
#include "storage/file_removal.h"
#include "tweaks/registry_values.h"

namespace kova::games {
namespace {

constexpr const char* kIfeoRoot =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const char* kPriorityValue = "CpuPriorityClass";

std::optional<std::uint32_t> read_priority(GamesContext& context, const std::string& key) {
  return tweaks::read_registry_dword(context.platform.registry,
                                     platform::RegistryRoot::LocalMachine, key, kPriorityValue);
}

Result<void> write_priority(GamesContext& context, const std::string& key, std::uint32_t value) {
  return tweaks::write_registry_dword(
      context.platform.registry, platform::RegistryRoot::LocalMachine, key, kPriorityValue, value);
}

std::string image_key(std::string_view process_name) {
  return std::string(kIfeoRoot) + "\\" + std::string(process_name) + ".exe";
}

// The key and the snapshot file of a game, checked before the registry is touched.
struct IfeoTarget {
  std::string key;
  std::string snapshot_path;
};

Result<IfeoTarget> ifeo_target(GamesContext& context, const GameEntry& game) {
  auto path = ifeo_snapshot_path(context, game.id);
  if (!path) return std::unexpected(path.error());
  auto key = ifeo_perf_options_key(game.process_name);
  if (!key) return fail(std::string(kIfeoInvalidProcessName));
  return IfeoTarget{std::move(*key), std::move(*path)};
}

Result<bool> snapshot_recorded(GamesContext& context, const std::string& path) {
  auto present = storage::entry_present(context.platform.files, path);
  if (!present) return fail("读取 IFEO 快照失败: " + platform::os_error_text(present.error()));
  return *present;
}

}  // namespace

std::optional<std::string> ifeo_perf_options_key(std::string_view process_name) {
  if (process_name.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  return image_key(process_name) + "\\PerfOptions";
}

Result<std::string> ifeo_snapshot_path(GamesContext& context, std::string_view game_id) {
  auto folder = storage::data_file_path(context.platform.environment, kIfeoSnapshotFolder);
  if (!folder) return std::unexpected(folder.error());
  if (!game_id_names_file(game_id)) return fail(std::string(kInvalidGameIdFileName));
  return platform::paths::join(*folder, std::string(game_id) + ".json");
}

Result<bool> ifeo_snapshot_exists(GamesContext& context, std::string_view game_id) {
  auto path = ifeo_snapshot_path(context, game_id);
  if (!path) return false;
  return snapshot_recorded(context, *path);
}

bool is_ifeo_priority_applied(GamesContext& context, std::string_view process_name) {
  auto key = ifeo_perf_options_key(process_name);
  return key && read_priority(context, *key) == kIfeoHighPriorityClass;
}

Result<void> apply_ifeo_cpu_priority(GamesContext& context, const GameEntry& game) {
  auto target = ifeo_target(context, game);
  if (!target) return std::unexpected(target.error());
  const auto before = read_priority(context, target->key);
  // A snapshot that cannot be looked for may hold the value from before our first 6:
  // writing a fresh one would record our own.
  auto found = snapshot_recorded(context, target->snapshot_path);
  if (!found) return std::unexpected(found.error());
  const bool recorded = *found;
  // A 6 we did not write belongs to another tool: taking it over would lose its value.
  if (before == kIfeoHighPriorityClass && !recorded)
    return fail(std::string(kIfeoTakenByOtherTool));
  if (!recorded) {
    // The first snapshot is the one that matters: later ones would record our own 6.
    const IfeoSnapshot snapshot{game.id, game.process_name, before};
    if (auto written = storage::write_json_atomic(context.writer, target->snapshot_path, snapshot);
        !written)
      return written;
  }
  if (auto written = write_priority(context, target->key, kIfeoHighPriorityClass); !written)
    return written;
  if (!is_ifeo_priority_applied(context, game.process_name))
    return fail("IFEO CpuPriorityClass 回读失败");
  return {};
}

Result<void> restore_ifeo_cpu_priority(GamesContext& context, const GameEntry& game) {
  auto target = ifeo_target(context, game);
  if (!target) return std::unexpected(target.error());
  auto text = context.platform.files.read_file(target->snapshot_path);
  if (!text || !text::is_valid_utf8(*text)) return fail("找不到该游戏的 IFEO 快照");
  auto snapshot = json::decode_text<IfeoSnapshot>(*text);
  if (!snapshot) return fail("IFEO 快照损坏: " + snapshot.error().message);
  if (!text::equal_ignoring_ascii_case(snapshot->process_name, game.process_name))
    return fail("IFEO 快照与当前游戏进程名不一致");

  auto rolled_back = snapshot->original_value
                         ? write_priority(context, target->key, *snapshot->original_value)
                         : tweaks::delete_registry_value(context.platform.registry,
                                                         platform::RegistryRoot::LocalMachine,
                                                         target->key, kPriorityValue);
  if (!rolled_back) return rolled_back;
  if (read_priority(context, target->key) != snapshot->original_value)
    return fail("IFEO 回滚后验证失败，已保留快照");
  if (auto removed = storage::delete_own_file(context.platform, target->snapshot_path); !removed)
    return fail(removed.error().message);
  return {};
}

}  // namespace kova::games

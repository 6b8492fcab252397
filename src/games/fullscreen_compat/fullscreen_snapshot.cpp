#include "games/fullscreen_compat/fullscreen_snapshot.h"

#include "games/game_id.h"
#include "games/game_path.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/file_removal.h"

namespace kova::games {
namespace {

bool belongs_and_agrees(const FullscreenSnapshot& s, const GameEntry& game) {
  if (s.game_id != game.id || !same_game_path(s.exe_path, game.exe_path)) return false;
  const bool applied_holds = has_fullscreen_token(s.applied);
  if (has_fullscreen_token(s.original) == applied_holds) return false;
  return s.applied == fullscreen_layer_value(s.original, applied_holds);
}

}  // namespace

const LayerValue& snapshot_value_for_state(const FullscreenSnapshot& snapshot, bool state) {
  return has_fullscreen_token(snapshot.applied) == state ? snapshot.applied : snapshot.original;
}

Result<std::string> fullscreen_snapshot_path(GamesContext& context, const GameEntry& game) {
  auto folder = storage::data_file_path(context.platform.environment, kSnapshotFolder);
  if (!folder) return std::unexpected(folder.error());
  return game_file_path(*folder, game.id, ".json", kInvalidGameIdFileName);
}

Result<std::optional<FullscreenSnapshot>> load_fullscreen_snapshot(GamesContext& context, const GameEntry& game) {
  auto path = fullscreen_snapshot_path(context, game);
  if (!path) return std::unexpected(path.error());
  auto text = context.platform.files.read_file(*path);
  if (!text) {
    const auto code = text.error().code;
    if (code == platform::win32::kFileNotFound || code == platform::win32::kPathNotFound) {
      return std::optional<FullscreenSnapshot>();
    }
    return fail("读取全屏优化快照失败: " + platform::os_error_text(text.error()));
  }
  auto snapshot = json::decode_text<FullscreenSnapshot>(*text);
  if (!snapshot) return fail("全屏优化快照损坏: " + snapshot.error().message);
  if (!belongs_and_agrees(*snapshot, game)) return fail("全屏优化快照身份或原值校验失败，已阻止写入");
  return std::optional<FullscreenSnapshot>(std::move(*snapshot));
}

Result<void> write_fullscreen_snapshot(GamesContext& context, const GameEntry& game,
                                       const FullscreenSnapshot& snapshot) {
  auto path = fullscreen_snapshot_path(context, game);
  if (!path) return std::unexpected(path.error());
  return storage::write_json_atomic(context.writer, *path, snapshot);
}

Result<void> delete_fullscreen_snapshot(GamesContext& context, const GameEntry& game) {
  auto path = fullscreen_snapshot_path(context, game);
  if (!path) return std::unexpected(path.error());
  auto removed = storage::delete_own_file(context.platform, *path);
  if (!removed) {
    if (removed.error().code == storage::kEntryNotFound) return {};
    return fail("清理全屏优化快照失败: " + removed.error().message);
  }
  return {};
}

}  // namespace kova::games

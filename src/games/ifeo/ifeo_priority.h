#pragma once
// A game's launch-time CPU priority: Windows applies the Image File Execution Options
// value "CpuPriorityClass" to every new process of the game's image name, whether or
// not we run. We write 6 (high) only after recording what stood there before, one
// snapshot per game in "game-snapshots" of the data folder, and roll back to exactly
// that value; the snapshot exists while a write of ours is not rolled back. The
// "PerfOptions" key stays, also when our write created it: other tools keep their
// launch options beside ours there, and an empty key changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/library/game_library.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kIfeoSnapshotFolder = "game-snapshots";
inline constexpr std::uint32_t kIfeoHighPriorityClass = 6;
inline constexpr std::string_view kIfeoInvalidProcessName = "游戏进程名不是有效的可执行文件名";
inline constexpr std::string_view kIfeoTakenByOtherTool =
    "该游戏已由其他工具设置 IFEO 优先级，Brumel 不会接管其原始值";

struct IfeoSnapshot {
  std::string game_id;
  std::string process_name;                     // at the time of the first write
  std::optional<std::uint32_t> original_value;  // none: there was no readable value

  bool operator==(const IfeoSnapshot&) const = default;

  static auto json_record() {
    using S = IfeoSnapshot;
    using json::field;
    return json::record<S>(
        "IfeoSnapshot", field("game_id", &S::game_id), field("process_name", &S::process_name),
        json::object_field_or("original_value", &S::original_value, std::nullopt));
  }
};

// The registry key of the image "<process name>.exe"; nullopt when the name holds a
// separator and so names no image.
std::optional<std::string> ifeo_perf_options_key(std::string_view process_name);
// The game's snapshot file; fails for an id that names no file or without APPDATA.
Result<std::string> ifeo_snapshot_path(GamesContext& context, std::string_view game_id);
// No path for it (no data folder, an id that names no file) is "no snapshot"; a query
// that fails is the failure, never "no snapshot".
Result<bool> ifeo_snapshot_exists(GamesContext& context, std::string_view game_id);
// The value reads 6 now, whoever wrote it.
bool is_ifeo_priority_applied(GamesContext& context, std::string_view process_name);
Result<void> apply_ifeo_cpu_priority(GamesContext& context, const GameEntry& game);
Result<void> restore_ifeo_cpu_priority(GamesContext& context, const GameEntry& game);

}  // namespace kova::games

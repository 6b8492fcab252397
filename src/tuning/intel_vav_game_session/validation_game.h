#pragma once
// The game under test: only the saved Valorant entry of the game library, and only
// once it and every protected game or anti-cheat program have exited.
#include <string>

#include "core/result.h"
#include "games/library/game_library.h"
#include "tuning/intel_vav_game_session/session_context.h"

namespace kova::tuning::vav {

inline constexpr const char* kGameNotFound = "游戏不存在";
inline constexpr const char* kOnlyValorant = "严格 Vav 游戏验证当前仅支持已保存的 Valorant 可执行文件";
inline constexpr const char* kValorantMissing = "Valorant 可执行文件不存在，拒绝启动";
inline constexpr const char* kValorantUnreadable = "读取 Valorant 可执行文件失败，拒绝启动: ";
inline constexpr const char* kGameStillRunning =
    "请先完全退出 Valorant 和 Vanguard；工具不会在受保护会话运行时恢复 Vav2";

// The first library entry with the id whose name, process name or executable path
// names Valorant (ASCII letters without case) and whose executable is a file. The
// library's own message when it cannot be read.
Result<games::GameEntry> find_validation_game(const VavGameContext& context,
                                              const std::string& game_id);

// Refused while the entry's process (its process name with ".exe") or a protected
// game or anti-cheat program runs; a process list that cannot be taken refuses too.
Result<void> require_game_exited(const VavGameContext& context, const games::GameEntry& game);

}  // namespace kova::tuning::vav

#pragma once
// The Vav game validation rows: status, finish, abort and reset stay live; start and
// capture read their inputs and answer the paused message, so no round can begin.
// Finish and abort run only after a passed start-up recovery: a journal still waiting
// for its replay must never meet a live restore.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

inline constexpr const char* kFinishBeforeRecovery = "启动恢复尚未完成或未通过，拒绝结束严格游戏验证";
inline constexpr const char* kAbortBeforeRecovery = "启动恢复尚未完成或未通过，拒绝放弃严格游戏验证";

std::vector<app::CommandSpec> vav_game_validation_commands(app::ProcessServices& services);

}  // namespace kova::ipc

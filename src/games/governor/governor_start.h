#pragma once
// Building the governor's state at its start, which is also the recovery of the game
// runtime policies of an earlier run: the session logs are read back first, then each
// kind's journals in a fixed order, so the maintainers begin with a true picture of
// what is still applied. Never fails: each step's failure stays in the state.
#include <functional>
#include <mutex>
#include <string_view>

#include "games/governor/governor_state.h"
#include "games/gpu_priority/gpu_priority_journal.h"

namespace kova::games::governor {

// The steps, replaceable by a test that records their order.
struct GovernorRecoveries {
  std::function<Result<runtime::SessionLogRecovery>()> session_logs;
  std::function<runtime::RuntimeKindState()> process_priority;
  std::function<runtime::CpuScheduleKindState()> cpu_schedule;
  std::function<runtime::RuntimeKindState()> io_priority;
  // Under runtime_write_lock: the replay of the GPU priority journals.
  std::function<gpu_priority::GpuJournalReplay(const gpu_priority::GpuWriteGuard&)> gpu_priority;
  std::function<runtime::HotThreadKindState()> hot_thread;
  std::function<runtime::GameMemoryPriorityState()> memory_priority;
};

GovernorRecoveries governor_recoveries(GamesContext& context);

// A session log that cannot be read back (or holds a document that cannot be
// settled) writes one line "只读游戏会话初始化失败: <text>" and the governor runs
// without a log, that text its session error. GPU journals the replay kept write one
// line "GPU 优先级事务日志未能全部恢复: <report>"; only a failed restore of a valid
// one blocks the GPU kind's new writes.
GovernorState init_readonly_game_session(const GovernorRecoveries& recoveries, std::mutex& runtime_write_lock,
                                         const std::function<void(std::string_view)>& error_line);

}  // namespace kova::games::governor

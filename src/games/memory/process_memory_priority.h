#pragma once
// A process's memory priority as every memory-priority writer reaches it: the open
// with query and set rights, the read, the set with its exact read-back, and the
// wording of a failed open.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/probes/running_game.h"
#include "platform/memory.h"
#include "platform/processes.h"

namespace kova::games::memory {

// PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION.
inline constexpr std::uint32_t kMemoryPriorityAccess = 0x1600;
inline constexpr std::string_view kMemoryPriorityStep = "内存优先级";
// E_INVALIDARG: the process is gone, or its handle no longer stands for it.
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;

// How a failed open reads, by its HRESULT: access denied and a process that is gone
// (invalid parameter) have their own wording; `step` names what the open was for.
std::string memory_priority_error_text(std::uint32_t pid, std::string_view step, const platform::SysError& error);

// The handle closes with the returned object; a failed open reads as
// memory_priority_error_text with the memory-priority step.
Result<probes::LimitedProcess> open_process_for_memory_priority(platform::Processes& processes, std::uint32_t pid);
// "读取 <name> 内存优先级失败: " and the system error text on failure.
Result<std::uint32_t> get_process_memory_priority(platform::Memory& memory, platform::ProcessHandle process,
                                                  std::string_view name);
// Sets the level and reads it back: a different value is a failure
// ("设置 <name> 内存优先级后回读不一致：期望 <level>，实际 <read>").
Result<void> set_process_memory_priority(platform::Memory& memory, platform::ProcessHandle process,
                                         std::string_view name, std::uint32_t level);

}  // namespace kova::games::memory

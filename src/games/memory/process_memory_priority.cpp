#include "games/memory/process_memory_priority.h"

namespace kova::games::memory {
namespace {

constexpr std::uint32_t kEAccessDenied = 0x80070005;

}  // namespace

std::string memory_priority_error_text(std::uint32_t pid, std::string_view step, const platform::SysError& error) {
  const std::string id = "PID " + std::to_string(pid);
  const std::uint32_t hresult = platform::hresult_from_win32(static_cast<std::int32_t>(error.code));
  if (hresult == kEAccessDenied) return id + " 打开失败（" + std::string(step) + "权限不足），已跳过";
  if (hresult == kEInvalidArg) return id + " 在扫描后已退出或参数已失效，已跳过";
  return id + " 打开失败（" + std::string(step) + "权限或进程状态受限）: " + platform::win32_hresult_text(error);
}

Result<probes::LimitedProcess> open_process_for_memory_priority(platform::Processes& processes, std::uint32_t pid) {
  auto handle = processes.open_process(pid, kMemoryPriorityAccess);
  if (!handle) return fail(memory_priority_error_text(pid, kMemoryPriorityStep, handle.error()));
  return probes::LimitedProcess(processes, *handle);
}

Result<std::uint32_t> get_process_memory_priority(platform::Memory& memory, platform::ProcessHandle process,
                                                  std::string_view name) {
  auto level = memory.process_memory_priority(process);
  if (!level) return fail("读取 " + std::string(name) + " 内存优先级失败: " + platform::win32_hresult_text(level.error()));
  return *level;
}

Result<void> set_process_memory_priority(platform::Memory& memory, platform::ProcessHandle process,
                                         std::string_view name, std::uint32_t level) {
  if (auto set = memory.set_process_memory_priority(process, level); !set)
    return fail("设置 " + std::string(name) + " 内存优先级失败: " + platform::win32_hresult_text(set.error()));
  auto read = get_process_memory_priority(memory, process, name);
  if (!read) return std::unexpected(read.error());
  if (*read != level)
    return fail("设置 " + std::string(name) + " 内存优先级后回读不一致：期望 " + std::to_string(level) + "，实际 " +
                std::to_string(*read));
  return {};
}

}  // namespace kova::games::memory

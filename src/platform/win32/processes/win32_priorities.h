#pragma once
#include "platform/priorities.h"

namespace kova::platform::win32 {

// Priority classes, thread priorities and the running process's power throttling.
class Win32Priorities final : public Priorities {
 public:
  SysResult<int> current_thread_priority() override;
  SysResult<void> set_current_thread_priority(int priority) override;
  SysResult<std::uint32_t> current_priority_class() override;
  SysResult<void> set_current_priority_class(std::uint32_t priority_class) override;
  SysResult<void> set_current_power_throttling(const PowerThrottlingState& state) override;
  SysResult<std::uint32_t> priority_class(ProcessHandle process) override;
  SysResult<void> set_priority_class(ProcessHandle process, std::uint32_t priority_class) override;
  SysResult<int> thread_priority(ThreadHandle thread) override;
  SysResult<void> set_thread_priority(ThreadHandle thread, int priority) override;
};

}  // namespace kova::platform::win32

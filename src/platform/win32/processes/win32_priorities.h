#pragma once
#include "platform/ntdll_information.h"
#include "platform/priorities.h"
#include "platform/process_counters.h"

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

// NtQueryInformationProcess, NtSetInformationProcess and NtSetSystemInformation
// through the entry points the caller resolved.
class Win32NtdllInformation final : public NtdllInformation {
 public:
  NtQueryAnswer query_information_process(EntryPoint nt_query_information_process, ProcessHandle process,
                                          std::uint32_t information_class, std::uint32_t buffer_length) override;
  std::uint32_t set_information_process(EntryPoint nt_set_information_process, ProcessHandle process,
                                        std::uint32_t information_class,
                                        std::span<const std::uint8_t> data) override;
  std::uint32_t set_system_information(EntryPoint nt_set_system_information, std::uint32_t information_class,
                                       std::span<const std::uint8_t> data) override;
};

// GetProcessMemoryInfo in its 96-byte form, handle counts, the processor count.
class Win32ProcessCounters final : public ProcessCounters {
 public:
  SysResult<void> memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) override;
  SysResult<std::uint32_t> handle_count(ProcessHandle process) override;
  std::uint32_t active_processor_count() override;
};

}  // namespace kova::platform::win32

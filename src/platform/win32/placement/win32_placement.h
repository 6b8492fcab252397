#pragma once
#include "platform/cpu_sets.h"
#include "platform/memory.h"

namespace kova::platform::win32 {

// CPU Sets and affinity masks. The CPU Set calls are looked up in kernel32 (the
// import libraries of the cross toolchain do not have them); a system without one
// answers ERROR_PROC_NOT_FOUND.
class Win32CpuSets final : public CpuSets {
 public:
  CpuSetInformation system_cpu_set_information(std::uint32_t buffer_length) override;
  std::uint16_t active_processor_group_count() override;
  std::uint32_t active_processor_count(std::uint16_t group) override;
  CpuSetIdList process_default_cpu_sets(ProcessHandle process, std::uint32_t capacity) override;
  SysResult<void> set_process_default_cpu_sets(ProcessHandle process, std::span<const std::uint32_t> ids) override;
  CpuSetIdList thread_selected_cpu_sets(ThreadHandle thread, std::uint32_t capacity) override;
  SysResult<void> set_thread_selected_cpu_sets(ThreadHandle thread, std::span<const std::uint32_t> ids) override;
  SysResult<void> set_current_thread_selected_cpu_sets(std::span<const std::uint32_t> ids) override;
  SysResult<AffinityMasks> process_affinity_mask(ProcessHandle process) override;
  SysResult<void> set_process_affinity_mask(ProcessHandle process, std::uint64_t mask) override;
  SysResult<GroupAffinity> thread_group_affinity(ThreadHandle thread) override;
  SysResult<GroupAffinity> set_thread_group_affinity(ThreadHandle thread, GroupAffinity affinity) override;
  SysResult<GroupAffinity> current_thread_group_affinity() override;
  SysResult<GroupAffinity> set_current_thread_group_affinity(GroupAffinity affinity) override;
};

// A process's memory priority, counters and working set; the system's memory.
class Win32Memory final : public Memory {
 public:
  SysResult<std::uint32_t> process_memory_priority(ProcessHandle process) override;
  SysResult<void> set_process_memory_priority(ProcessHandle process, std::uint32_t priority) override;
  SysResult<ProcessMemoryCounters> process_memory_info(ProcessHandle process) override;
  SysResult<void> empty_working_set(ProcessHandle process) override;
  SysResult<void> set_process_working_set_size(ProcessHandle process, std::uint64_t minimum, std::uint64_t maximum,
                                               std::uint32_t flags) override;
  SysResult<MemoryStatus> global_memory_status() override;
  SysResult<PerformanceInformation> performance_info() override;
};

}  // namespace kova::platform::win32

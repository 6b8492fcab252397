#pragma once
// A process's memory as Windows exposes it: its memory priority
// (Get/SetProcessInformation with ProcessMemoryPriority), its counters
// (GetProcessMemoryInfo with PROCESS_MEMORY_COUNTERS_EX), trimming its working set
// (EmptyWorkingSet, SetProcessWorkingSetSizeEx), and the system's memory
// (GlobalMemoryStatusEx, GetPerformanceInfo).
#include <cstdint>

#include "platform/processes.h"
#include "platform/sys_error.h"

namespace kova::platform {

// MEMORY_PRIORITY_INFORMATION values: 1 very low ... 5 normal.
inline constexpr std::uint32_t kMemoryPriorityVeryLow = 1;
inline constexpr std::uint32_t kMemoryPriorityNormal = 5;
// SetProcessWorkingSetSizeEx: (SIZE_T)-1 for both limits empties the working set.
inline constexpr std::uint64_t kWorkingSetEmpty = ~std::uint64_t{0};
inline constexpr std::uint32_t kQuotaLimitsHardwsMinEnable = 0x1;
inline constexpr std::uint32_t kQuotaLimitsHardwsMinDisable = 0x2;
inline constexpr std::uint32_t kQuotaLimitsHardwsMaxEnable = 0x4;
inline constexpr std::uint32_t kQuotaLimitsHardwsMaxDisable = 0x8;

// PROCESS_MEMORY_COUNTERS_EX (cb 80), sizes in bytes.
struct ProcessMemoryCounters {
  std::uint32_t page_fault_count = 0;
  std::uint64_t peak_working_set_size = 0;
  std::uint64_t working_set_size = 0;
  std::uint64_t quota_peak_paged_pool_usage = 0;
  std::uint64_t quota_paged_pool_usage = 0;
  std::uint64_t quota_peak_non_paged_pool_usage = 0;
  std::uint64_t quota_non_paged_pool_usage = 0;
  std::uint64_t pagefile_usage = 0;
  std::uint64_t peak_pagefile_usage = 0;
  std::uint64_t private_usage = 0;
};

// MEMORYSTATUSEX.
struct MemoryStatus {
  std::uint32_t memory_load = 0;  // % of physical memory in use
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  std::uint64_t total_page_file = 0;  // the commit limit
  std::uint64_t avail_page_file = 0;
  std::uint64_t total_virtual = 0;
  std::uint64_t avail_virtual = 0;
};

// PERFORMANCE_INFORMATION, counts in pages of `page_size` bytes.
struct PerformanceInformation {
  std::uint64_t commit_total = 0;
  std::uint64_t commit_limit = 0;
  std::uint64_t commit_peak = 0;
  std::uint64_t physical_total = 0;
  std::uint64_t physical_available = 0;
  std::uint64_t system_cache = 0;
  std::uint64_t kernel_total = 0;
  std::uint64_t kernel_paged = 0;
  std::uint64_t kernel_nonpaged = 0;
  std::uint64_t page_size = 4096;
  std::uint32_t handle_count = 0;
  std::uint32_t process_count = 0;
  std::uint32_t thread_count = 0;
};

class Memory {
 public:
  virtual ~Memory() = default;
  // GetProcessInformation / SetProcessInformation(ProcessMemoryPriority): reads need
  // the query-limited right, writes the set right; a program writes 1 to 5.
  virtual SysResult<std::uint32_t> process_memory_priority(ProcessHandle process) = 0;
  virtual SysResult<void> set_process_memory_priority(ProcessHandle process, std::uint32_t priority) = 0;
  // GetProcessMemoryInfo (query-limited right).
  virtual SysResult<ProcessMemoryCounters> process_memory_info(ProcessHandle process) = 0;
  // EmptyWorkingSet (query-limited right and set-quota).
  virtual SysResult<void> empty_working_set(ProcessHandle process) = 0;
  // SetProcessWorkingSetSizeEx (set-quota right); kWorkingSetEmpty for both limits
  // trims the working set as EmptyWorkingSet does.
  virtual SysResult<void> set_process_working_set_size(ProcessHandle process, std::uint64_t minimum,
                                                       std::uint64_t maximum, std::uint32_t flags) = 0;
  virtual SysResult<MemoryStatus> global_memory_status() = 0;
  virtual SysResult<PerformanceInformation> performance_info() = 0;
};

}  // namespace kova::platform

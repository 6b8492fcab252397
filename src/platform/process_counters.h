#pragma once
// Counters of one process beyond its times: GetProcessMemoryInfo in the 96-byte
// PROCESS_MEMORY_COUNTERS_EX2 form, GetProcessHandleCount, and the number of active
// logical processors of the machine (GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)).
#include <cstdint>

#include "platform/processes.h"
#include "platform/sys_error.h"

namespace kova::platform {

// PROCESS_MEMORY_COUNTERS_EX2 (cb 96), sizes in bytes. A system that does not know
// the form's last members leaves them as the caller set them.
struct ProcessMemoryCountersEx2 {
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
  std::uint64_t private_working_set_size = 0;
  std::uint64_t shared_commit_usage = 0;
};

class ProcessCounters {
 public:
  virtual ~ProcessCounters() = default;
  // GetProcessMemoryInfo with cb 96 (query-limited right and VM read): fills
  // `counters` in place.
  virtual SysResult<void> memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) = 0;
  // GetProcessHandleCount (query-limited right).
  virtual SysResult<std::uint32_t> handle_count(ProcessHandle process) = 0;
  // GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); 0 when the call fails.
  virtual std::uint32_t active_processor_count() = 0;
};

}  // namespace kova::platform

#include "platform/win32/processes/win32_process_counters.h"

#include <windows.h>

#include <psapi.h>

#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

// PROCESS_MEMORY_COUNTERS_EX2 as the call fills it.
struct MemoryCountersEx2 {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
      QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage, PrivateUsage,
      PrivateWorkingSetSize;
  ULONG64 SharedCommitUsage;
};
static_assert(sizeof(MemoryCountersEx2) == 96);

}  // namespace

SysResult<void> Win32ProcessCounters::memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) {
  MemoryCountersEx2 c{};
  c.cb = sizeof c;
  // What the call does not fill keeps the caller's values.
  c.PrivateWorkingSetSize = counters.private_working_set_size;
  c.SharedCommitUsage = counters.shared_commit_usage;
  if (!K32GetProcessMemoryInfo(native(process), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c))
    return last_fail();
  counters.page_fault_count = c.PageFaultCount;
  counters.peak_working_set_size = c.PeakWorkingSetSize;
  counters.working_set_size = c.WorkingSetSize;
  counters.quota_peak_paged_pool_usage = c.QuotaPeakPagedPoolUsage;
  counters.quota_paged_pool_usage = c.QuotaPagedPoolUsage;
  counters.quota_peak_non_paged_pool_usage = c.QuotaPeakNonPagedPoolUsage;
  counters.quota_non_paged_pool_usage = c.QuotaNonPagedPoolUsage;
  counters.pagefile_usage = c.PagefileUsage;
  counters.peak_pagefile_usage = c.PeakPagefileUsage;
  counters.private_usage = c.PrivateUsage;
  counters.private_working_set_size = c.PrivateWorkingSetSize;
  counters.shared_commit_usage = c.SharedCommitUsage;
  return {};
}

SysResult<std::uint32_t> Win32ProcessCounters::handle_count(ProcessHandle process) {
  DWORD count = 0;
  if (!GetProcessHandleCount(native(process), &count)) return last_fail();
  return count;
}

std::uint32_t Win32ProcessCounters::active_processor_count() {
  return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

}  // namespace kova::platform::win32

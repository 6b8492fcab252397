#include <windows.h>

#include <psapi.h>

#include "platform/win32/placement/win32_placement.h"
#include "platform/win32/processes/kernel32_entry.h"
#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using GetProcessInformationCall = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);

}  // namespace

SysResult<std::uint32_t> Win32Memory::process_memory_priority(ProcessHandle process) {
  static const auto get_process_information = kernel32_entry<GetProcessInformationCall>("GetProcessInformation");
  if (!get_process_information) return sys_fail(ERROR_PROC_NOT_FOUND);
  MEMORY_PRIORITY_INFORMATION information{};
  if (!get_process_information(native(process), ProcessMemoryPriority, &information, sizeof information))
    return last_fail();
  return information.MemoryPriority;
}

SysResult<void> Win32Memory::set_process_memory_priority(ProcessHandle process, std::uint32_t priority) {
  MEMORY_PRIORITY_INFORMATION information{};
  information.MemoryPriority = priority;
  if (!SetProcessInformation(native(process), ProcessMemoryPriority, &information, sizeof information))
    return last_fail();
  return {};
}

SysResult<ProcessMemoryCounters> Win32Memory::process_memory_info(ProcessHandle process) {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  if (!K32GetProcessMemoryInfo(native(process), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c))
    return last_fail();
  return ProcessMemoryCounters{c.PageFaultCount,
                               c.PeakWorkingSetSize,
                               c.WorkingSetSize,
                               c.QuotaPeakPagedPoolUsage,
                               c.QuotaPagedPoolUsage,
                               c.QuotaPeakNonPagedPoolUsage,
                               c.QuotaNonPagedPoolUsage,
                               c.PagefileUsage,
                               c.PeakPagefileUsage,
                               c.PrivateUsage};
}

SysResult<void> Win32Memory::empty_working_set(ProcessHandle process) {
  if (!K32EmptyWorkingSet(native(process))) return last_fail();
  return {};
}

SysResult<void> Win32Memory::set_process_working_set_size(ProcessHandle process, std::uint64_t minimum,
                                                          std::uint64_t maximum, std::uint32_t flags) {
  if (!SetProcessWorkingSetSizeEx(native(process), static_cast<SIZE_T>(minimum), static_cast<SIZE_T>(maximum),
                                  flags))
    return last_fail();
  return {};
}

SysResult<MemoryStatus> Win32Memory::global_memory_status() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return last_fail();
  return MemoryStatus{status.dwMemoryLoad,     status.ullTotalPhys,    status.ullAvailPhys,
                      status.ullTotalPageFile, status.ullAvailPageFile, status.ullTotalVirtual,
                      status.ullAvailVirtual};
}

SysResult<PerformanceInformation> Win32Memory::performance_info() {
  PERFORMANCE_INFORMATION p{};
  p.cb = sizeof p;
  if (!K32GetPerformanceInfo(&p, sizeof p)) return last_fail();
  return PerformanceInformation{p.CommitTotal,  p.CommitLimit,   p.CommitPeak,     p.PhysicalTotal,
                                p.PhysicalAvailable, p.SystemCache, p.KernelTotal, p.KernelPaged,
                                p.KernelNonpaged, p.PageSize,    p.HandleCount,    p.ProcessCount,
                                p.ThreadCount};
}

}  // namespace kova::platform::win32

#include "platform/win32/processes/win32_priorities.h"

#include <windows.h>

#include <psapi.h>

#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

SysResult<int> thread_priority_of(HANDLE thread) {
  const int priority = GetThreadPriority(thread);
  if (priority == THREAD_PRIORITY_ERROR_RETURN) return last_fail();
  return priority;
}

SysResult<std::uint32_t> priority_class_of(HANDLE process) {
  const DWORD priority_class = GetPriorityClass(process);
  if (priority_class == 0) return last_fail();
  return priority_class;
}

SysResult<void> succeeded(BOOL ok) {
  if (!ok) return last_fail();
  return {};
}

// A null entry point is a call through a null pointer: the access violation it
// would raise, as a status.
constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;

using NtQueryInformationProcessCall = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtSetInformationProcessCall = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG);
using NtSetSystemInformationCall = LONG(NTAPI*)(ULONG, PVOID, ULONG);

template <class Call>
Call entry(EntryPoint point) {
  return reinterpret_cast<Call>(point.value);
}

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

SysResult<int> Win32Priorities::current_thread_priority() { return thread_priority_of(GetCurrentThread()); }

SysResult<void> Win32Priorities::set_current_thread_priority(int priority) {
  return succeeded(SetThreadPriority(GetCurrentThread(), priority));
}

SysResult<std::uint32_t> Win32Priorities::current_priority_class() {
  return priority_class_of(GetCurrentProcess());
}

SysResult<void> Win32Priorities::set_current_priority_class(std::uint32_t priority_class) {
  return succeeded(SetPriorityClass(GetCurrentProcess(), priority_class));
}

SysResult<void> Win32Priorities::set_current_power_throttling(const PowerThrottlingState& state) {
  PROCESS_POWER_THROTTLING_STATE native_state{};
  native_state.Version = state.version;
  native_state.ControlMask = state.control_mask;
  native_state.StateMask = state.state_mask;
  return succeeded(SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &native_state,
                                         sizeof native_state));
}

SysResult<std::uint32_t> Win32Priorities::priority_class(ProcessHandle process) {
  return priority_class_of(native(process));
}

SysResult<void> Win32Priorities::set_priority_class(ProcessHandle process, std::uint32_t priority_class) {
  return succeeded(SetPriorityClass(native(process), priority_class));
}

SysResult<int> Win32Priorities::thread_priority(ThreadHandle thread) { return thread_priority_of(native(thread)); }

SysResult<void> Win32Priorities::set_thread_priority(ThreadHandle thread, int priority) {
  return succeeded(SetThreadPriority(native(thread), priority));
}

// --- ntdll ---------------------------------------------------------------------------

NtQueryAnswer Win32NtdllInformation::query_information_process(EntryPoint nt_query_information_process,
                                                               ProcessHandle process,
                                                               std::uint32_t information_class,
                                                               std::uint32_t buffer_length) {
  if (!nt_query_information_process.value) return NtQueryAnswer{.status = kStatusAccessViolation};
  NtQueryAnswer answer;
  answer.buffer.resize(buffer_length);
  ULONG returned = 0;
  answer.status = static_cast<std::uint32_t>(entry<NtQueryInformationProcessCall>(nt_query_information_process)(
      native(process), information_class, answer.buffer.empty() ? nullptr : answer.buffer.data(), buffer_length,
      &returned));
  answer.returned_length = returned;
  return answer;
}

std::uint32_t Win32NtdllInformation::set_information_process(EntryPoint nt_set_information_process,
                                                             ProcessHandle process, std::uint32_t information_class,
                                                             std::span<const std::uint8_t> data) {
  if (!nt_set_information_process.value) return kStatusAccessViolation;
  std::vector<std::uint8_t> buffer(data.begin(), data.end());
  return static_cast<std::uint32_t>(entry<NtSetInformationProcessCall>(nt_set_information_process)(
      native(process), information_class, buffer.empty() ? nullptr : buffer.data(),
      static_cast<ULONG>(buffer.size())));
}

std::uint32_t Win32NtdllInformation::set_system_information(EntryPoint nt_set_system_information,
                                                            std::uint32_t information_class,
                                                            std::span<const std::uint8_t> data) {
  if (!nt_set_system_information.value) return kStatusAccessViolation;
  std::vector<std::uint8_t> buffer(data.begin(), data.end());
  return static_cast<std::uint32_t>(entry<NtSetSystemInformationCall>(nt_set_system_information)(
      information_class, buffer.empty() ? nullptr : buffer.data(), static_cast<ULONG>(buffer.size())));
}

// --- counters ------------------------------------------------------------------------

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

#include <windows.h>

#include "platform/win32/placement/win32_placement.h"
#include "platform/win32/processes/kernel32_entry.h"
#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using GetSystemCpuSetInformationCall = BOOL(WINAPI*)(void*, ULONG, PULONG, HANDLE, ULONG);
using GetCpuSetsCall = BOOL(WINAPI*)(HANDLE, PULONG, ULONG, PULONG);
using SetCpuSetsCall = BOOL(WINAPI*)(HANDLE, const ULONG*, ULONG);

struct CpuSetCalls {
  GetSystemCpuSetInformationCall system_information =
      kernel32_entry<GetSystemCpuSetInformationCall>("GetSystemCpuSetInformation");
  GetCpuSetsCall process_default = kernel32_entry<GetCpuSetsCall>("GetProcessDefaultCpuSets");
  SetCpuSetsCall set_process_default = kernel32_entry<SetCpuSetsCall>("SetProcessDefaultCpuSets");
  GetCpuSetsCall thread_selected = kernel32_entry<GetCpuSetsCall>("GetThreadSelectedCpuSets");
  SetCpuSetsCall set_thread_selected = kernel32_entry<SetCpuSetsCall>("SetThreadSelectedCpuSets");
};

const CpuSetCalls& calls() {
  static const CpuSetCalls resolved;
  return resolved;
}

CpuSetIdList id_list(GetCpuSetsCall call, HANDLE object, std::uint32_t capacity) {
  if (!call) return CpuSetIdList{.error = ERROR_PROC_NOT_FOUND};
  std::vector<ULONG> ids(capacity);
  ULONG required = 0;
  if (!call(object, ids.empty() ? nullptr : ids.data(), capacity, &required)) {
    const DWORD error = GetLastError();
    return CpuSetIdList{.error = error, .required_count = required};
  }
  ids.resize(std::min<ULONG>(required, capacity));
  return CpuSetIdList{.required_count = required, .ids = {ids.begin(), ids.end()}};
}

SysResult<void> set_id_list(SetCpuSetsCall call, HANDLE object, std::span<const std::uint32_t> ids) {
  if (!call) return sys_fail(ERROR_PROC_NOT_FOUND);
  std::vector<ULONG> list(ids.begin(), ids.end());
  if (!call(object, list.empty() ? nullptr : list.data(), static_cast<ULONG>(list.size()))) return last_fail();
  return {};
}

SysResult<GroupAffinity> group_affinity_of(HANDLE thread) {
  GROUP_AFFINITY affinity{};
  if (!GetThreadGroupAffinity(thread, &affinity)) return last_fail();
  return GroupAffinity{affinity.Mask, affinity.Group};
}

SysResult<GroupAffinity> set_group_affinity_of(HANDLE thread, GroupAffinity wanted) {
  GROUP_AFFINITY affinity{};
  affinity.Mask = static_cast<KAFFINITY>(wanted.mask);
  affinity.Group = wanted.group;
  GROUP_AFFINITY previous{};
  if (!SetThreadGroupAffinity(thread, &affinity, &previous)) return last_fail();
  return GroupAffinity{previous.Mask, previous.Group};
}

}  // namespace

CpuSetInformation Win32CpuSets::system_cpu_set_information(std::uint32_t buffer_length) {
  if (!calls().system_information) return CpuSetInformation{.error = ERROR_PROC_NOT_FOUND};
  CpuSetInformation answer;
  answer.buffer.resize(buffer_length);
  ULONG returned = 0;
  if (!calls().system_information(answer.buffer.empty() ? nullptr : answer.buffer.data(), buffer_length,
                                  &returned, GetCurrentProcess(), 0)) {
    answer.error = GetLastError();
    answer.buffer.clear();
  } else {
    answer.buffer.resize(std::min<ULONG>(returned, buffer_length));
  }
  answer.returned_length = returned;
  return answer;
}

std::uint16_t Win32CpuSets::active_processor_group_count() { return GetActiveProcessorGroupCount(); }

std::uint32_t Win32CpuSets::active_processor_count(std::uint16_t group) { return GetActiveProcessorCount(group); }

CpuSetIdList Win32CpuSets::process_default_cpu_sets(ProcessHandle process, std::uint32_t capacity) {
  return id_list(calls().process_default, native(process), capacity);
}

SysResult<void> Win32CpuSets::set_process_default_cpu_sets(ProcessHandle process,
                                                           std::span<const std::uint32_t> ids) {
  return set_id_list(calls().set_process_default, native(process), ids);
}

CpuSetIdList Win32CpuSets::thread_selected_cpu_sets(ThreadHandle thread, std::uint32_t capacity) {
  return id_list(calls().thread_selected, native(thread), capacity);
}

SysResult<void> Win32CpuSets::set_thread_selected_cpu_sets(ThreadHandle thread, std::span<const std::uint32_t> ids) {
  return set_id_list(calls().set_thread_selected, native(thread), ids);
}

SysResult<void> Win32CpuSets::set_current_thread_selected_cpu_sets(std::span<const std::uint32_t> ids) {
  return set_id_list(calls().set_thread_selected, GetCurrentThread(), ids);
}

SysResult<AffinityMasks> Win32CpuSets::process_affinity_mask(ProcessHandle process) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(native(process), &process_mask, &system_mask)) return last_fail();
  return AffinityMasks{process_mask, system_mask};
}

SysResult<void> Win32CpuSets::set_process_affinity_mask(ProcessHandle process, std::uint64_t mask) {
  if (!SetProcessAffinityMask(native(process), static_cast<DWORD_PTR>(mask))) return last_fail();
  return {};
}

SysResult<GroupAffinity> Win32CpuSets::thread_group_affinity(ThreadHandle thread) {
  return group_affinity_of(native(thread));
}

SysResult<GroupAffinity> Win32CpuSets::set_thread_group_affinity(ThreadHandle thread, GroupAffinity affinity) {
  return set_group_affinity_of(native(thread), affinity);
}

SysResult<GroupAffinity> Win32CpuSets::current_thread_group_affinity() {
  return group_affinity_of(GetCurrentThread());
}

SysResult<GroupAffinity> Win32CpuSets::set_current_thread_group_affinity(GroupAffinity affinity) {
  return set_group_affinity_of(GetCurrentThread(), affinity);
}

}  // namespace kova::platform::win32

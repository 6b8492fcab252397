/*
 * Answers processor counts and the current process and thread ids straight from Win32 calls,
 * keeping no state.
 */
#include "platform/win32/absent_areas.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::uint16_t AbsentCpuSets::active_processor_group_count() {
  return GetActiveProcessorGroupCount();
}
std::uint32_t AbsentCpuSets::active_processor_count(std::uint16_t group) {
  return GetActiveProcessorCount(group);
}

// ALL_PROCESSOR_GROUPS sums over the groups, while the AbsentCpuSets count covers the group passed
// in.
std::uint32_t AbsentProcessCounters::active_processor_count() {
  return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}
std::uint32_t AbsentProcesses::current_process_id() { return GetCurrentProcessId(); }
std::uint32_t AbsentProcesses::current_thread_id() { return GetCurrentThreadId(); }

}  // namespace kova::platform::win32

#include "platform/win32/processes/win32_priorities.h"

#include <windows.h>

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

}  // namespace kova::platform::win32

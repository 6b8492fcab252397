#include "platform/win32/absent_areas.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::uint32_t AbsentChildPrograms::parent_process_id() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::uint32_t parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

SysResult<std::string> AbsentChildPrograms::current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_fail();
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string AbsentSystemPrograms::system_directory() {
  wchar_t path[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring_view(path, length));
}

std::uint16_t AbsentCpuSets::active_processor_group_count() {
  return GetActiveProcessorGroupCount();
}
std::uint32_t AbsentCpuSets::active_processor_count(std::uint16_t group) {
  return GetActiveProcessorCount(group);
}

std::uint32_t AbsentProcessCounters::active_processor_count() {
  return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}
std::uint32_t AbsentProcesses::current_process_id() { return GetCurrentProcessId(); }
std::uint32_t AbsentProcesses::current_thread_id() { return GetCurrentThreadId(); }

}  // namespace kova::platform::win32

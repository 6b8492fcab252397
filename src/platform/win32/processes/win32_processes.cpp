#include "platform/win32/processes/win32_processes.h"

#include <windows.h>

#include <tlhelp32.h>

#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

SysResult<void> closed(HANDLE handle) {
  if (!CloseHandle(handle)) return last_fail();
  return {};
}

std::uint64_t count_of(const FILETIME& time) {
  return filetime_count(time.dwLowDateTime, time.dwHighDateTime);
}

ToolhelpProcessEntry process_entry_of(const PROCESSENTRY32W& entry) {
  ToolhelpProcessEntry out;
  std::size_t length = 0;
  while (length < MAX_PATH && entry.szExeFile[length]) ++length;
  out.exe_file.assign(reinterpret_cast<const char16_t*>(entry.szExeFile), length);
  out.process_id = entry.th32ProcessID;
  out.parent_process_id = entry.th32ParentProcessID;
  out.thread_count = entry.cntThreads;
  return out;
}

SysResult<ToolhelpThreadEntry> thread_entry(SnapshotHandle snapshot, bool first) {
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const BOOL found = first ? Thread32First(native(snapshot), &entry) : Thread32Next(native(snapshot), &entry);
  if (!found) return last_fail();
  return ToolhelpThreadEntry{entry.th32ThreadID, entry.th32OwnerProcessID, entry.tpBasePri};
}

}  // namespace

SysResult<std::vector<ToolhelpProcessEntry>> Win32Processes::snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return last_fail();
  std::vector<ToolhelpProcessEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    out.push_back(process_entry_of(entry));
  const DWORD error = GetLastError();
  CloseHandle(snapshot);
  if (error != ERROR_NO_MORE_FILES) return sys_fail(error);
  return out;
}

SysResult<ProcessHandle> Win32Processes::open_process(std::uint32_t pid, std::uint32_t access) {
  HANDLE process = OpenProcess(access, FALSE, pid);
  if (!process) return last_fail();
  return ProcessHandle{reinterpret_cast<std::uintptr_t>(process)};
}

SysResult<ProcessTimes> Win32Processes::process_times(ProcessHandle process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(native(process), &creation, &exit, &kernel, &user)) return last_fail();
  return ProcessTimes{count_of(creation), count_of(exit), count_of(kernel), count_of(user)};
}

SysResult<IoCounters> Win32Processes::io_counters(ProcessHandle process) {
  IO_COUNTERS c{};
  if (!GetProcessIoCounters(native(process), &c)) return last_fail();
  return IoCounters{c.ReadOperationCount, c.WriteOperationCount, c.OtherOperationCount,
                    c.ReadTransferCount,  c.WriteTransferCount, c.OtherTransferCount};
}

SysResult<std::u16string> Win32Processes::full_image_name(ProcessHandle process, std::size_t capacity) {
  std::wstring buffer(capacity, L'\0');
  DWORD length = static_cast<DWORD>(capacity);
  if (!QueryFullProcessImageNameW(native(process), 0, buffer.data(), &length)) return last_fail();
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

SysResult<std::uint32_t> Win32Processes::exit_code(ProcessHandle process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(native(process), &code)) return last_fail();
  return code;
}

SysResult<void> Win32Processes::terminate(ProcessHandle process, std::uint32_t exit_code) {
  if (!TerminateProcess(native(process), exit_code)) return last_fail();
  return {};
}

SysResult<WaitOutcome> Win32Processes::wait(ProcessHandle process, std::uint32_t timeout_ms) {
  switch (WaitForSingleObject(native(process), timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitOutcome::signaled;
    case WAIT_TIMEOUT:
      return WaitOutcome::timed_out;
    default:
      return last_fail();
  }
}

SysResult<void> Win32Processes::close_handle(ProcessHandle process) { return closed(native(process)); }

SysResult<std::uint32_t> Win32Processes::session_id(std::uint32_t pid) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return last_fail();
  return session;
}

std::uint32_t Win32Processes::current_process_id() { return GetCurrentProcessId(); }

SysResult<SnapshotHandle> Win32Processes::create_thread_snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return last_fail();
  return SnapshotHandle{reinterpret_cast<std::uintptr_t>(snapshot)};
}

SysResult<ToolhelpThreadEntry> Win32Processes::first_thread(SnapshotHandle snapshot) {
  return thread_entry(snapshot, true);
}

SysResult<ToolhelpThreadEntry> Win32Processes::next_thread(SnapshotHandle snapshot) {
  return thread_entry(snapshot, false);
}

SysResult<void> Win32Processes::close_handle(SnapshotHandle snapshot) { return closed(native(snapshot)); }

SysResult<ThreadHandle> Win32Processes::open_thread(std::uint32_t tid, std::uint32_t access) {
  HANDLE thread = OpenThread(access, FALSE, tid);
  if (!thread) return last_fail();
  return ThreadHandle{reinterpret_cast<std::uintptr_t>(thread)};
}

SysResult<ThreadTimes> Win32Processes::thread_times(ThreadHandle thread) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetThreadTimes(native(thread), &creation, &exit, &kernel, &user)) return last_fail();
  return ThreadTimes{count_of(creation), count_of(exit), count_of(kernel), count_of(user)};
}

SysResult<std::uint32_t> Win32Processes::process_id_of_thread(ThreadHandle thread) {
  const DWORD pid = GetProcessIdOfThread(native(thread));
  if (pid == 0) return last_fail();
  return pid;
}

SysResult<void> Win32Processes::close_handle(ThreadHandle thread) { return closed(native(thread)); }

std::uint32_t Win32Processes::current_thread_id() { return GetCurrentThreadId(); }

// --- windows -----------------------------------------------------------------------

std::optional<WindowHandle> Win32UserWindows::foreground_window() {
  HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  return WindowHandle{reinterpret_cast<std::uintptr_t>(window)};
}

std::uint32_t Win32UserWindows::window_process_id(WindowHandle window) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(reinterpret_cast<HWND>(window.value), &pid)) return 0;
  return pid;
}

bool Win32UserWindows::is_window_visible(WindowHandle window) {
  return IsWindowVisible(reinterpret_cast<HWND>(window.value)) != FALSE;
}

SysResult<void> Win32UserWindows::enum_windows(const std::function<bool(WindowHandle)>& visit) {
  struct Walk {
    const std::function<bool(WindowHandle)>& visit;
    bool stopped = false;
  } walk{visit};
  auto each = [](HWND window, LPARAM parameter) -> BOOL {
    auto& w = *reinterpret_cast<Walk*>(parameter);
    if (w.visit(WindowHandle{reinterpret_cast<std::uintptr_t>(window)})) return TRUE;
    w.stopped = true;
    return FALSE;
  };
  // EnumWindows answers FALSE also when the visitor ended it, which is no failure.
  if (!EnumWindows(each, reinterpret_cast<LPARAM>(&walk)) && !walk.stopped) return last_fail();
  return {};
}

}  // namespace kova::platform::win32

/*
 * Answers process and window queries from copies taken out of the machine state. open_process
 * stores a copy of the process entry under a new handle, and process_times and full_image_name
 * read that copy until close_handle removes it, so a handle keeps answering as of its opening even
 * after the process exits. Queries by process id and by window look at the latest state instead.
 */
#include "platform/sim/sim_processes.h"

#include "core/text.h"

namespace kova::platform::sim {

SysResult<std::vector<ToolhelpProcessEntry>> SimProcesses::snapshot() {
  if (auto code = machine_.faults().check("CreateToolhelp32Snapshot")) return sys_fail(*code);
  // The process taking the snapshot is in it.
  (void)machine_.self_pid();
  // The list is built in one read under the machine's lock, so it shows a single moment; later
  // starts and exits do not alter it.
  return machine_.with_state(MachineArea::processes, [](const MachineState& s) {
    std::vector<ToolhelpProcessEntry> out;
    for (const auto& p : s.processes) {
      ToolhelpProcessEntry e;
      e.exe_file = text::utf8_to_utf16(p.exe_name);
      // The limit is applied after conversion and counts UTF-16 units, so a 300-unit name loses
      // its last 40.
      if (e.exe_file.size() > 260) e.exe_file.resize(260);
      e.process_id = p.pid;
      e.parent_process_id = p.parent_pid;
      out.push_back(std::move(e));
    }
    return out;
  });
}

SysResult<ProcessHandle> SimProcesses::open_process(std::uint32_t pid, std::uint32_t access) {
  if (auto code = machine_.faults().check("OpenProcess")) return sys_fail(*code);
  // The idle process cannot be opened at all.
  if (pid == 0) return sys_fail(win32::kInvalidParameter);
  // The entry is returned by value because a pointer into the state must not be used once the
  // callback has ended.
  auto found = machine_.with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<SimProcess> {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p;
    return std::nullopt;
  });
  // OpenProcess answers ERROR_INVALID_PARAMETER for an id no process has.
  if (!found) return sys_fail(win32::kInvalidParameter);
  // The System process grants limited queries only.
  const bool system_process = pid == 4;
  // A process marked deny_limited_query refuses every access mask. For pid 4 the limited-query bit
  // is masked off, and whatever remains causes the refusal.
  if (found->deny_limited_query || (system_process && (access & ~kProcessQueryLimitedInformation) != 0))
    return sys_fail(win32::kAccessDenied);
  // Locked only after the machine has been read, so mutex_ is not held during that call. Handle
  // numbers are not reused, which keeps a closed one invalid.
  std::lock_guard lock(mutex_);
  const std::uintptr_t handle = next_handle_;
  next_handle_ += 4;
  handles_[handle] = *found;
  return ProcessHandle{handle};
}

SysResult<ProcessTimes> SimProcesses::process_times(ProcessHandle process) {
  if (auto code = machine_.faults().check("GetProcessTimes")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(process.value);
  if (it == handles_.end()) return sys_fail(win32::kInvalidHandle);
  // Only the creation time is filled in; the other fields keep their initial values.
  ProcessTimes t;
  t.creation = it->second.creation_filetime;
  return t;
}

SysResult<std::u16string> SimProcesses::full_image_name(ProcessHandle process, std::size_t capacity) {
  if (auto code = machine_.faults().check("QueryFullProcessImageNameW")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(process.value);
  if (it == handles_.end()) return sys_fail(win32::kInvalidHandle);
  // Kernel-side processes (System, Registry) have no Win32 image path.
  if (it->second.image_path.empty()) return sys_fail(win32::kGenFailure);
  std::u16string path = text::utf8_to_utf16(it->second.image_path);
  // The capacity counts the terminating null: a path of 10 units needs room for 11, although the
  // returned string is the path alone.
  if (path.size() + 1 > capacity) return sys_fail(win32::kInsufficientBuffer);
  return path;
}

SysResult<void> SimProcesses::close_handle(ProcessHandle process) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(process.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

SysResult<std::uint32_t> SimProcesses::session_id(std::uint32_t pid) {
  if (auto code = machine_.faults().check("ProcessIdToSessionId")) return sys_fail(*code);
  // Looked up by id in the latest state, so an exited process fails here even while a handle to it
  // is still open.
  auto session = machine_.with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p.session_id;
    return std::nullopt;
  });
  if (!session) return sys_fail(win32::kInvalidParameter);
  return *session;
}

std::size_t SimProcesses::open_handle_count() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::uint32_t SimProcesses::current_process_id() { return machine_.self_pid(); }

// --- windows -----------------------------------------------------------------------

std::optional<WindowHandle> SimUserWindows::foreground_window() {
  return machine_.with_state(MachineArea::windows, [](const MachineState& s) -> std::optional<WindowHandle> {
    if (!s.foreground_window) return std::nullopt;
    return WindowHandle{static_cast<std::uintptr_t>(*s.foreground_window)};
  });
}

// 0 stands for a window that does not exist.
std::uint32_t SimUserWindows::window_process_id(WindowHandle window) {
  return machine_.with_state(MachineArea::windows, [&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.pid;
    return std::uint32_t{0};
  });
}

bool SimUserWindows::is_window_visible(WindowHandle window) {
  return machine_.with_state(MachineArea::windows, [&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.visible;
    return false;
  });
}

SysResult<void> SimUserWindows::enum_windows(const std::function<bool(WindowHandle)>& visit) {
  // Handles are copied out first because `visit` may call other window methods, which take the
  // machine's non-recursive lock; visiting inside with_state would lock it twice. A window closed
  // meanwhile is still visited, and a new one is not.
  const auto handles = machine_.with_state(MachineArea::windows, [](const MachineState& s) {
    std::vector<std::uint64_t> out;
    for (const auto& w : s.windows) out.push_back(w.handle);
    return out;
  });
  // The fault plan is asked once before each window, so with no windows it is not asked and the
  // call succeeds.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // A fault armed for EnumWindows cuts the enumeration short after the windows
    // already visited, as a failing enumeration does.
    if (auto code = machine_.faults().check("EnumWindows")) return sys_fail(*code);
    // A visitor that returns false stops the loop, and the call still counts as a success.
    if (!visit(WindowHandle{static_cast<std::uintptr_t>(handles[i])})) break;
  }
  return {};
}

}  // namespace kova::platform::sim

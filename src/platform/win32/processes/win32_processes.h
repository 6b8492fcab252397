#pragma once
#include "platform/processes.h"
#include "platform/user_windows.h"

namespace kova::platform::win32 {

// Toolhelp snapshots, process and thread handles and their times.
class Win32Processes final : public Processes {
 public:
  SysResult<std::vector<ToolhelpProcessEntry>> snapshot() override;
  SysResult<ProcessHandle> open_process(std::uint32_t pid, std::uint32_t access) override;
  SysResult<ProcessTimes> process_times(ProcessHandle process) override;
  SysResult<IoCounters> io_counters(ProcessHandle process) override;
  SysResult<std::u16string> full_image_name(ProcessHandle process, std::size_t capacity) override;
  SysResult<std::uint32_t> exit_code(ProcessHandle process) override;
  SysResult<void> terminate(ProcessHandle process, std::uint32_t exit_code) override;
  SysResult<WaitOutcome> wait(ProcessHandle process, std::uint32_t timeout_ms) override;
  SysResult<void> close_handle(ProcessHandle process) override;
  SysResult<std::uint32_t> session_id(std::uint32_t pid) override;
  std::uint32_t current_process_id() override;
  SysResult<SnapshotHandle> create_thread_snapshot() override;
  SysResult<ToolhelpThreadEntry> first_thread(SnapshotHandle snapshot) override;
  SysResult<ToolhelpThreadEntry> next_thread(SnapshotHandle snapshot) override;
  SysResult<void> close_handle(SnapshotHandle snapshot) override;
  SysResult<ThreadHandle> open_thread(std::uint32_t tid, std::uint32_t access) override;
  SysResult<ThreadTimes> thread_times(ThreadHandle thread) override;
  SysResult<std::uint32_t> process_id_of_thread(ThreadHandle thread) override;
  SysResult<void> close_handle(ThreadHandle thread) override;
  std::uint32_t current_thread_id() override;
};

// The desktop's top-level windows (user32).
class Win32UserWindows final : public UserWindows {
 public:
  std::optional<WindowHandle> foreground_window() override;
  std::uint32_t window_process_id(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  SysResult<void> enum_windows(const std::function<bool(WindowHandle)>& visit) override;
};

}  // namespace kova::platform::win32

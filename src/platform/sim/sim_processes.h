#pragma once
// Processes (Toolhelp, OpenProcess, GetProcessTimes, ...) and top-level windows of the
// simulated machine, as the running program sees them.
#include <map>
#include <mutex>

#include "platform/processes.h"
#include "platform/sim/sim_machine.h"
#include "platform/user_windows.h"

namespace kova::platform::sim {

class SimProcesses final : public Processes {
 public:
  explicit SimProcesses(SimMachine& machine) : machine_(machine) {}
  SysResult<std::vector<ToolhelpProcessEntry>> snapshot() override;
  SysResult<ProcessHandle> open_process(std::uint32_t pid, std::uint32_t access) override;
  SysResult<ProcessTimes> process_times(ProcessHandle process) override;
  SysResult<std::u16string> full_image_name(ProcessHandle process, std::size_t capacity) override;
  SysResult<void> close_handle(ProcessHandle process) override;
  SysResult<std::uint32_t> session_id(std::uint32_t pid) override;
  std::uint32_t current_process_id() override;

  // Test API: handles opened and not yet closed.
  std::size_t open_handle_count();

 private:
  SimMachine& machine_;
  std::mutex mutex_;
  // An open handle keeps the process it was opened on, even after it exits.
  std::map<std::uintptr_t, SimProcess> handles_;
  std::uintptr_t next_handle_ = 0x100;
};

class SimUserWindows final : public UserWindows {
 public:
  explicit SimUserWindows(SimMachine& machine) : machine_(machine) {}
  std::optional<WindowHandle> foreground_window() override;
  std::uint32_t window_process_id(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  SysResult<void> enum_windows(const std::function<bool(WindowHandle)>& visit) override;

 private:
  SimMachine& machine_;
};

}  // namespace kova::platform::sim

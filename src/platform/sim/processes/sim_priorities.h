#pragma once
// Priority classes and thread priorities of the simulated machine's processes, on
// handles or on the running executable and its calling thread, and the running
// process's power throttling. Values read back exactly as set.
#include "platform/priorities.h"
#include "platform/sim/processes/sim_running_process.h"
#include "platform/sim/processes/sim_token.h"

namespace kova::platform::sim {

class SimPriorities final : public Priorities {
 public:
  SimPriorities(SimRunningProcess& self, SimToken& token) : self_(self), token_(token) {}
  SysResult<int> current_thread_priority() override;
  SysResult<void> set_current_thread_priority(int priority) override;
  SysResult<std::uint32_t> current_priority_class() override;
  SysResult<void> set_current_priority_class(std::uint32_t priority_class) override;
  SysResult<void> set_current_power_throttling(const PowerThrottlingState& state) override;

  SysResult<std::uint32_t> priority_class(ProcessHandle process) override;
  SysResult<void> set_priority_class(ProcessHandle process, std::uint32_t priority_class) override;
  SysResult<int> thread_priority(ThreadHandle thread) override;
  SysResult<void> set_thread_priority(ThreadHandle thread, int priority) override;

 private:
  SysResult<void> write_class(std::uint32_t pid, std::uint64_t creation, std::uint32_t priority_class);
  SysResult<void> write_thread(const SimHandle& thread, int priority);
  SimHandle own_thread();
  SimRunningProcess& self_;
  SimToken& token_;
};

}  // namespace kova::platform::sim

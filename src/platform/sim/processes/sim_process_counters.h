#pragma once
// Memory counters in their 96-byte form, handle counts and the active processor count
// of the simulated machine. A process's private working set is the part of its
// working set its private bytes can fill; its handle count follows its threads.
#include <atomic>

#include "platform/process_counters.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

class SimProcessCounters final : public ProcessCounters {
 public:
  explicit SimProcessCounters(SimRunningProcess& self) : self_(self) {}
  SysResult<void> memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) override;
  SysResult<std::uint32_t> handle_count(ProcessHandle process) override;
  std::uint32_t active_processor_count() override;

  // Test API: a system that answers the 96-byte call without its private working
  // set member (as an older Windows does), leaving what the caller preset.
  void set_private_working_set_supported(bool supported) { private_ws_supported_ = supported; }

 private:
  SimRunningProcess& self_;
  std::atomic<bool> private_ws_supported_{true};
};

}  // namespace kova::platform::sim

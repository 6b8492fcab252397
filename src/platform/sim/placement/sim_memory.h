#pragma once
// Memory priority, working sets and the system's memory on the simulated machine.
#include "platform/memory.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

class SimMemoryArea final : public Memory {
 public:
  explicit SimMemoryArea(SimRunningProcess& self) : self_(self) {}
  SysResult<std::uint32_t> process_memory_priority(ProcessHandle process) override;
  SysResult<void> set_process_memory_priority(ProcessHandle process, std::uint32_t priority) override;
  SysResult<ProcessMemoryCounters> process_memory_info(ProcessHandle process) override;
  SysResult<void> empty_working_set(ProcessHandle process) override;
  SysResult<void> set_process_working_set_size(ProcessHandle process, std::uint64_t minimum, std::uint64_t maximum,
                                               std::uint32_t flags) override;
  SysResult<MemoryStatus> global_memory_status() override;
  SysResult<PerformanceInformation> performance_info() override;

 private:
  // Changes the running process the handle names; ERROR_ACCESS_DENIED once it ended.
  SysResult<void> change_process(const SimHandle& h, const std::function<void(MachineState&, SimProcess&)>& change);
  SysResult<void> trim(ProcessHandle process, std::uint32_t needed);
  SimRunningProcess& self_;
};

}  // namespace kova::platform::sim

#pragma once
// CPU Sets and affinities of the simulated machine's processes and threads, on the
// machine's topology. Lists read back in the order they were set; refusals are
// Windows' own.
#include "platform/cpu_sets.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

// One counter read and state step of a busy loop on the reference processor
// (relative speed 1) under the virtual clock: 1600 steps fit into 80 ms.
inline constexpr std::uint64_t kReferenceIterationNs = 50'000;

class SimCpuSets final : public CpuSets {
 public:
  explicit SimCpuSets(SimRunningProcess& self) : self_(self) {}
  CpuSetInformation system_cpu_set_information(std::uint32_t buffer_length) override;
  std::uint16_t active_processor_group_count() override;
  std::uint32_t active_processor_count(std::uint16_t group) override;
  CpuSetIdList process_default_cpu_sets(ProcessHandle process, std::uint32_t capacity) override;
  SysResult<void> set_process_default_cpu_sets(ProcessHandle process, std::span<const std::uint32_t> ids) override;
  CpuSetIdList thread_selected_cpu_sets(ThreadHandle thread, std::uint32_t capacity) override;
  SysResult<void> set_thread_selected_cpu_sets(ThreadHandle thread, std::span<const std::uint32_t> ids) override;
  // A thread restricted to one CPU Set also takes that CPU Set's pace (speed and wake
  // latency) for the timing model.
  SysResult<void> set_current_thread_selected_cpu_sets(std::span<const std::uint32_t> ids) override;
  SysResult<AffinityMasks> process_affinity_mask(ProcessHandle process) override;
  SysResult<void> set_process_affinity_mask(ProcessHandle process, std::uint64_t mask) override;
  SysResult<GroupAffinity> thread_group_affinity(ThreadHandle thread) override;
  SysResult<GroupAffinity> set_thread_group_affinity(ThreadHandle thread, GroupAffinity affinity) override;
  SysResult<GroupAffinity> current_thread_group_affinity() override;
  SysResult<GroupAffinity> set_current_thread_group_affinity(GroupAffinity affinity) override;

 private:
  SysResult<GroupAffinity> read_group_affinity(const SimHandle& thread);
  SysResult<GroupAffinity> write_group_affinity(const SimHandle& thread, GroupAffinity affinity);

  SimRunningProcess& self_;
};

}  // namespace kova::platform::sim

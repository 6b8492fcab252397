#pragma once
// The ntdll information calls on the simulated machine: a process's I/O priority and
// the memory manager's system commands (trimming every working set, moving the
// memory lists, flushing the file cache), each behind the privilege Windows asks for.
#include "platform/ntdll_information.h"
#include "platform/sim/processes/sim_running_process.h"
#include "platform/sim/processes/sim_token.h"

namespace kova::platform::sim {

class SimNtdllInformation final : public NtdllInformation {
 public:
  SimNtdllInformation(SimRunningProcess& self, SimToken& token) : self_(self), token_(token) {}
  NtQueryAnswer query_information_process(EntryPoint entry, ProcessHandle process, std::uint32_t information_class,
                                          std::uint32_t buffer_length) override;
  std::uint32_t set_information_process(EntryPoint entry, ProcessHandle process, std::uint32_t information_class,
                                        std::span<const std::uint8_t> data) override;
  std::uint32_t set_system_information(EntryPoint entry, std::uint32_t information_class,
                                       std::span<const std::uint8_t> data) override;

 private:
  bool privilege_enabled(const char* name);
  std::uint32_t memory_list_command(std::uint32_t command);
  SimRunningProcess& self_;
  SimToken& token_;
};

}  // namespace kova::platform::sim

#pragma once
// The graphics scheduler's per-process priority class and Direct3D 11 device creation
// on the simulated machine's adapter (or its lack of one).
#include <atomic>

#include "platform/gpu.h"
#include "platform/sim/processes/sim_running_process.h"
#include "platform/sim/processes/sim_token.h"

namespace kova::platform::sim {

class SimGpuArea final : public Gpu {
 public:
  SimGpuArea(SimRunningProcess& self, SimToken& token) : self_(self), token_(token) {}
  GpuPriorityAnswer process_scheduling_priority_class(ProcessHandle process) override;
  std::uint32_t set_process_scheduling_priority_class(ProcessHandle process, std::int32_t priority_class) override;
  D3d11Device create_d3d11_device() override;
  void release_d3d11_device(const D3d11Device& device) override;

  // Test API: devices created and not yet released.
  int live_devices() const { return live_devices_.load(); }

 private:
  SimRunningProcess& self_;
  SimToken& token_;
  std::atomic<std::uintptr_t> next_device_{0x2000'0000};
  std::atomic<int> live_devices_{0};
};

}  // namespace kova::platform::sim

#pragma once
// Direct3D 11 on the simulated machine's adapter: a device and a swap chain for a
// window of the process, refused as the runtime refuses them (no adapter, a window
// that is not the caller's, a flip-model description it does not take). Every
// successful present goes into the process's present log on the machine, which the
// machine's frame-capture tools read; the log is written in batches a quarter of a
// second apart and closed when the process's last swap chain goes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/direct3d11.h"
#include "platform/sim/desktop/sim_native_windows.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

// The process's presents as the machine logs them.
class SimPresentRecorder {
 public:
  explicit SimPresentRecorder(SimRunningProcess& self) : self_(self) {}
  void swap_chain_made();
  void presented();
  void swap_chain_released();

 private:
  void flush(bool close);
  SimRunningProcess& self_;
  std::mutex mutex_;
  std::vector<std::uint64_t> pending_;
  std::uint64_t last_flush_ = 0;
  std::optional<std::uint64_t> creation_;
  int live_swap_chains_ = 0;
};

class SimDirect3D11 final : public Direct3D11 {
 public:
  SimDirect3D11(SimRunningProcess& self, SimNativeWindows& windows)
      : self_(self), windows_(windows), recorder_(std::make_shared<SimPresentRecorder>(self)) {}
  DeviceAndSwapChain create_device_and_swap_chain(const DeviceCreation& creation) override;

 private:
  SimRunningProcess& self_;
  SimNativeWindows& windows_;
  std::shared_ptr<SimPresentRecorder> recorder_;
};

}  // namespace kova::platform::sim

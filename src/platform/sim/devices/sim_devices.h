#pragma once
// The simulated machine's device tree (cfgmgr32) and boot identity. Device nodes are
// the machine state's devices; at every reboot each present device starts again and
// takes up the interrupt setting its registry keys hold then, as Windows does.
#include <optional>
#include <string>

#include "platform/boot.h"
#include "platform/devices.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/registry/sim_registry.h"

namespace kova::platform::sim {

class SimDevices final : public Devices {
 public:
  SimDevices(SimMachine& machine, SimRegistry& registry);
  CmResult<DevNode> locate_devnode(const std::string& instance_id) override;
  CmResult<DevNodeStatus> devnode_status(DevNode node) override;

  // Test API: outside changes (the user disables a device, a device is unplugged) and
  // what the device runs with.
  void set_problem(const std::string& instance_id, std::uint32_t problem);
  void set_present(const std::string& instance_id, bool present);
  std::optional<SimDevice> device(const std::string& instance_id);

 private:
  void start_devices();
  void change_device(const std::string& instance_id, const std::function<void(SimDevice&)>& change);

  SimMachine& machine_;
  SimRegistry& registry_;
};

class SimBootIdentity final : public Boot {
 public:
  explicit SimBootIdentity(SimMachine& machine) : machine_(machine) {}
  std::uint64_t boot_started_unix_ms() override;

 private:
  SimMachine& machine_;
};

// Where a device's MSISupported value lives below HKEY_LOCAL_MACHINE.
std::string msi_properties_path(const std::string& instance_id);

}  // namespace kova::platform::sim

#pragma once
// GetIfTable2 on the simulated machine: the machine's interface rows. Fault:
// "GetIfTable2" (the call answers that status and no table).
#include "platform/network_interfaces.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit SimNetworkInterfaces(SimMachine& machine) : machine_(machine) {}
  InterfaceTableAnswer interface_table() override;

 private:
  SimMachine& machine_;
};

}  // namespace kova::platform::sim

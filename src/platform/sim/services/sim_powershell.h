#pragma once
// The simulated Windows PowerShell (powershell.exe -NoProfile [-NonInteractive]
// -Command <script>). It runs the scripts it knows, text for text, against the
// machine: the network-adapter scripts on its adapter table (the IP configurations'
// NetBIOS option, the NetAdapter cmdlets' advanced properties), and the MMAgent
// cmdlets' memory-compression query and switches on its memory agent (they need an
// elevated caller, as on Windows). A script it does not know fails the way a broken
// script does: exit code 1 and an error on standard error. Output is written in the
// console code page unless the script switches the console to UTF-8 first.
// "Start-Sleep -Seconds N" runs for N seconds (its lifetime, which the run lets pass).
// The DeviceGuard query answers the machine's VBS status; on a machine where it hangs
// it runs until its time limit.
#include <optional>
#include <string>

#include "platform/children.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimPowerShell {
 public:
  explicit SimPowerShell(SimMachine& machine) : machine_(machine) {}
  ChildOutcome run(const ChildRequest& request);
  // A script that keeps the process alive ("Start-Sleep -Seconds N") runs for N
  // seconds when started without waiting; the rest do their work at once.
  std::optional<double> lifetime(const ChildRequest& request);

  // Test API: one adapter as the machine holds it now.
  std::optional<SimNetAdapter> adapter(const std::string& name);

  // Test API: the memory agent's compression setting, as Get-MMAgent reports it.
  bool memory_compression();
  void outside_set_memory_compression(bool on);

 private:
  SimMachine& machine_;
};

}  // namespace kova::platform::sim

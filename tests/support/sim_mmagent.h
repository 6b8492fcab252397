#pragma once
// PowerShell's memory-management cmdlets on the simulated machine: Get-MMAgent
// reports the compression flag the test holds, Enable-/Disable-MMAgent set it, and
// any other script fails as PowerShell does for an unknown command.
#include <memory>
#include <string>

#include "platform/sim/sim_host.h"
#include "platform/sim/sim_system_programs.h"

namespace kova::testing {

inline constexpr const char* kSimPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

inline std::shared_ptr<bool> install_mmagent(platform::sim::SimHost& host, bool compression_on = true) {
  auto on = std::make_shared<bool>(compression_on);
  host.system_programs().install(kSimPowerShell, [on](const platform::ChildRequest& request) {
    platform::ChildOutcome out;
    const std::string command = request.args.size() == 3 ? request.args[2] : "";
    if (command == "Get-MMAgent | Select-Object -ExpandProperty MemoryCompression") {
      out.stdout_data = *on ? "True\r\n" : "False\r\n";
    } else if (command == "Enable-MMAgent -MemoryCompression") {
      *on = true;
    } else if (command == "Disable-MMAgent -MemoryCompression") {
      *on = false;
    } else {
      out.exit_code = 1;
      out.stderr_data = "The term is not recognized as the name of a cmdlet.\r\n";
    }
    return out;
  });
  return on;
}

}  // namespace kova::testing

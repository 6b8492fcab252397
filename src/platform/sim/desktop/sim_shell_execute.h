#pragma once
// The shell's ShellExecuteW on the simulated machine. The file must be there and be a
// program image; the played program it names then runs: "nsis_installer", the
// application's setup, takes its parameters as they come and exits 0 at once. Every
// run is kept on the machine (the control's "installer_runs"). A fault armed for
// "ShellExecuteW" fails the call with its code, as the shell's own failure would.
#include "platform/files.h"
#include "platform/shell_execute.h"
#include "platform/sim/desktop/sim_shell_execute_state.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimShellExecutor final : public ShellExecutor {
 public:
  SimShellExecutor(SimMachine& machine, FileSystem& files, FaultPlan& faults)
      : machine_(machine), files_(files), faults_(faults) {}

  SysResult<void> shell_execute(const std::string& verb, const std::string& file,
                                const std::string& parameters, int show) override;

 private:
  SimMachine& machine_;
  FileSystem& files_;
  FaultPlan& faults_;
};

}  // namespace kova::platform::sim

#pragma once
#include <string>

#include "platform/directories.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/storage/sim_volumes.h"

namespace kova::platform::sim {

// Folder listings of the simulated machine: its folders are real host folders under
// the machine's root, listed in the host's order, with the armed faults in front.
// With the machine at hand its other volumes list too, names resolved case-blind.
class SimDirectories final : public Directories {
 public:
  explicit SimDirectories(FaultPlan& faults, std::string machine_root = {}, SimMachine* machine = nullptr)
      : faults_(faults), root_(std::move(machine_root)), volumes_(machine, root_) {}
  SysResult<std::vector<DirectoryEntry>> list(const std::string& folder) override;

 private:
  FaultPlan& faults_;
  const std::string root_;
  SimVolumes volumes_;
};

}  // namespace kova::platform::sim

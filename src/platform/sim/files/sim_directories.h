#pragma once
#include <string>

#include "platform/directories.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

// Folder listings of the simulated machine: its folders are real host folders under
// the machine's root, listed in the host's order, with the armed faults in front.
class SimDirectories final : public Directories {
 public:
  explicit SimDirectories(FaultPlan& faults, std::string machine_root = {})
      : faults_(faults), root_(std::move(machine_root)) {}
  SysResult<std::vector<DirectoryEntry>> list(const std::string& folder) override;

 private:
  FaultPlan& faults_;
  const std::string root_;
};

}  // namespace kova::platform::sim

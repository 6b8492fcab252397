#pragma once
// schtasks.exe on the simulated machine: the tasks live in the machine's state (so
// they survive a restart) and the program answers /Create (from switches or from a
// task definition's XML file, read through the machine's files), /Query (also as
// XML), /Delete and /Change with the exit codes and messages of the real tool. A
// task that runs at the highest level can only be created from an elevated process.
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_system_programs.h"
#include "platform/task_scheduler.h"

namespace kova::platform::sim {

// The Task Scheduler interface over the same tasks: a definition's XML text is read as
// schtasks /Create /XML reads its file, and kept with /F's replacing.
class SimTaskScheduler final : public TaskScheduler {
 public:
  SimTaskScheduler(SimMachine& machine, FaultPlan& faults) : machine_(machine), faults_(faults) {}
  SysResult<void> register_task(const std::string& name, const std::string& xml) override;
  // The registrations this process asked for, refused ones included, in order.
  struct Registration {
    std::string name;
    std::string xml;
  };
  std::vector<Registration> registrations() const;

 private:
  SimMachine& machine_;
  FaultPlan& faults_;
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
};

ProgramBehaviour schtasks_program(SimMachine& machine, FileSystem& files);

}  // namespace kova::platform::sim

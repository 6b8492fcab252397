#include "platform/sim/sim_children.h"

namespace kova::platform::sim {

SysResult<ChildOutcome> SimChildPrograms::run(const ChildRequest& request) {
  ChildRequest on_machine = request;
  on_machine.env.emplace_back(kSimRootVariable, root_);
  on_machine.env.emplace_back(kSimParentVariable, std::to_string(starter_pid_()));
  if (virtual_time_) on_machine.env.emplace_back(kSimClockVariable, kSimVirtualClock);
  return real_.run(on_machine);
}

SysResult<std::string> SimChildPrograms::current_executable() {
  if (!executable_.empty()) return executable_;
  return real_.current_executable();
}

}  // namespace kova::platform::sim

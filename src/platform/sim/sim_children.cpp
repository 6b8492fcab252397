/*
 * Passes child requests on to the real child programs after adding the variables that tie the
 * child to this machine: its root, its starter's id and, under simulated time, the clock kind.
 */
#include "platform/sim/sim_children.h"

namespace kova::platform::sim {

// Works on a copy, so the caller's request keeps its own environment; the additions come after the
// caller's entries.
ChildRequest SimChildPrograms::on_machine(const ChildRequest& request) {
  ChildRequest on_machine = request;
  on_machine.env.emplace_back(kSimRootVariable, root_);
  on_machine.env.emplace_back(kSimParentVariable, std::to_string(starter_pid_()));
  if (virtual_time_) on_machine.env.emplace_back(kSimClockVariable, kSimVirtualClock);
  return on_machine;
}

SysResult<ChildOutcome> SimChildPrograms::run(const ChildRequest& request) { return real_.run(on_machine(request)); }

// The started program is a real process: its id is the host's.
SysResult<std::unique_ptr<StartedChild>> SimChildPrograms::start(const ChildRequest& request,
                                                                 std::uint32_t creation_flags) {
  return real_.start(on_machine(request), creation_flags);
}

// A configured path wins; an empty one means the host is asked.
SysResult<std::string> SimChildPrograms::current_executable() {
  if (!executable_.empty()) return executable_;
  return real_.current_executable();
}

}  // namespace kova::platform::sim

#pragma once
// A setting written through a handle: one transaction on the running process (or
// thread) the handle names. A process or thread that ended takes no more settings
// (ERROR_ACCESS_DENIED); the change itself answers a Win32 error, or 0 when made.
#include <functional>

#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

using ProcessChange = std::function<std::uint32_t(MachineState&, SimProcess&)>;
using ThreadChange = std::function<std::uint32_t(MachineState&, SimProcess&, SimThread&)>;

SysResult<void> change_process_of(SimRunningProcess& self, const SimHandle& process, MachineAreas areas,
                                  const ProcessChange& change);
SysResult<void> change_thread_of(SimRunningProcess& self, const SimHandle& thread, MachineAreas areas,
                                 const ThreadChange& change);

}  // namespace kova::platform::sim

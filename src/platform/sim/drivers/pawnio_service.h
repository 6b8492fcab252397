#pragma once
// The PawnIO driver as a kernel service of the machine: a profile that names the
// driver has its service registered, and the service's state says whether the driver
// runs (its device exists only then).
#include <string>

#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// Registers the service a profile's `pawnio` key asks for, unless one is there.
void install_profile_drivers(MachineState& state);

// "running", "stopped" or "absent" (no service).
std::string pawnio_service_state(const MachineState& state);
// Moves the service to `wanted` as above; false for a state of no such name.
bool set_pawnio_service_state(MachineState& state, const std::string& wanted);

}  // namespace kova::platform::sim

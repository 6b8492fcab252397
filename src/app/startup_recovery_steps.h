#pragma once
#include <memory>
#include <vector>

#include "app/process_services.h"
#include "app/startup_recovery.h"

namespace kova::app {

// The journal replays of the start-up recovery, in their fixed order; each
// subsystem's replay joins at its place.
// Each step keeps the services alive: the recovery thread may outlive the caller.
std::vector<RecoveryStep> startup_recovery_steps(std::shared_ptr<ProcessServices> services);

}  // namespace kova::app

#pragma once
#include <memory>
#include <vector>

#include "app/process_services.h"
#include "app/startup_recovery.h"

namespace kova::app {

// A cut-short MSI revert the start could not finish: the start-up log's tag, and the
// standard error line (then "<transaction_id>: <messages>").
inline constexpr const char* kMsiRevertNotFinishedTag = "msi_revert_not_finished";
inline constexpr const char* kMsiRevertNotFinishedLine = "MSI 中断的恢复在启动时未能完成，已交回用户: ";

// The journal replays of the start-up recovery, in their fixed order; each
// subsystem's replay joins at its place.
// Each step keeps the services alive: the recovery thread may outlive the caller.
std::vector<RecoveryStep> startup_recovery_steps(std::shared_ptr<ProcessServices> services);

}  // namespace kova::app

#pragma once
// Undoing every runtime change of the running games when the application exits.
#include <mutex>

#include "core/result.h"
#include "games/resident/resident_state.h"
#include "games/resident/runtime_governor.h"

namespace kova::games::resident {

// Every kind is restored, whatever the ones before it answered: process priority,
// CPU schedule, I/O priority, GPU priority (under `runtime_write_lock`), hot thread,
// game memory priority. One message holds every failure, joined by "; ".
Result<void> restore_all_runtime_policies(RuntimeGovernor& governor, const GovernorGuard& held,
                                          std::mutex& runtime_write_lock);

// Raises the exit mark, so no tick starts any more, then restores everything the
// running governor changed; without a governor there is nothing to restore.
Result<void> recover_runtime_policies(ResidentState& state, std::mutex& runtime_write_lock);

// Whether that restore may find changes in force, as the governor's last tick saw the
// runtime: a library game running, or ended instances it could not release yet.
// Takes only the status's read lock, never the governor's.
bool runtime_policies_in_force(const ResidentState& state);

}  // namespace kova::games::resident

/*
 * Passes an export request from the resident state to its governor, taking the governor's lock for
 * the call.
 */
#include "games/resident/governor_export.h"

#include "games/governor/shadow_export.h"
#include "games/resident/runtime_governor.h"

namespace kova::games::resident {

// The unnamed guard shows that the caller holds the governor's lock.
Result<std::string> RuntimeGovernor::export_shadow_diagnostics(const GovernorGuard&,
                                                               const std::optional<std::string>&) {
  return fail(governor::kNoShadowData);
}

Result<std::string> export_governor_diagnostics(ResidentState& state, const std::optional<std::string>& export_dir) {
  // The resident lock is let go before the governor's is taken.
  const auto governor = state.governor();
  // Empty until start_runtime_monitor has stored a governor.
  if (!governor) return fail(kGovernorNotStarted);
  GovernorGuard held(governor->lock);
  return governor->data->export_shadow_diagnostics(held, export_dir);
}

}  // namespace kova::games::resident

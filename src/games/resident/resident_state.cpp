/*
 * Swaps in a new status under the exclusive lock, comparing it with the old one before
 * overwriting.
 */
#include "games/resident/resident_state.h"

namespace kova::games::resident {

bool ResidentState::replace_status(ResidentStatus next) {
  std::unique_lock write(status_lock_);
  const bool changed = resident_status_changed(current_status_, next);
  current_status_ = std::move(next);
  return changed;
}

}  // namespace kova::games::resident

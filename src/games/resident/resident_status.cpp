/*
 * Builds the status shown before a first tick and decides whether one status differs from another
 * in what counts as news.
 */
#include "games/resident/resident_status.h"

#include "games/governor/governor_status_values.h"

namespace kova::games::resident {

ResidentStatus new_resident_status() {
  auto values = governor::initial_governor_status_values();
  ResidentStatus status;
  status.background = std::move(values.background);
  status.governor_shadow = std::move(values.governor_shadow);
  status.process_lasso = std::move(values.process_lasso);
  status.worker_cpu = std::move(values.worker_cpu);
  return status;
}

bool resident_status_changed(const ResidentStatus& previous, const ResidentStatus& next) {
  // The running games are compared as ordered lists by their defaulted equality, so a new order
  // counts as a change, and so does a different confirmed_plan_cpu_set_ids, although that list is
  // never written to JSON.
  return previous.monitoring != next.monitoring || previous.running_games != next.running_games ||
         previous.background != next.background || previous.governor_shadow != next.governor_shadow ||
         previous.library_error != next.library_error || previous.session_error != next.session_error ||
         previous.scan_error != next.scan_error || previous.release_error != next.release_error ||
         previous.process_lasso != next.process_lasso || previous.worker_cpu != next.worker_cpu;
}

}  // namespace kova::games::resident

#pragma once
// The one resident state of the desktop process: the running governor, the status
// of its last tick, and the exit mark that stops the ticks while the exit restores.
// Readers copy what they need under the read lock and let it go.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "games/resident/resident_status.h"

namespace kova::games::resident {

struct SharedGovernor;

class ResidentState {
 public:
  ResidentState() : current_status_(new_resident_status()) {}

  ResidentStatus status() const {
    std::shared_lock read(status_lock_);
    return clone_resident_status(current_status_);
  }
  std::vector<std::uint32_t> game_process_ids() const {
    std::shared_lock read(status_lock_);
    return current_status_.game_process_ids;
  }
  // Stores the status of a completed tick; answers whether it differs from the one
  // it replaces (see resident_status_changed).
  bool replace_status(ResidentStatus next);

  std::shared_ptr<SharedGovernor> governor() const {
    std::lock_guard hold(governor_slot_lock_);
    return governor_slot_;
  }
  void set_governor(std::shared_ptr<SharedGovernor> governor) {
    std::lock_guard hold(governor_slot_lock_);
    governor_slot_ = std::move(governor);
  }

  // Raised by the exit restore before it takes the governor's lock, lowered when
  // the exit or an update install is abandoned.
  std::atomic<bool> exiting{false};

 private:
  mutable std::mutex governor_slot_lock_;
  std::shared_ptr<SharedGovernor> governor_slot_;
  mutable std::shared_mutex status_lock_;
  ResidentStatus current_status_;
};

}  // namespace kova::games::resident

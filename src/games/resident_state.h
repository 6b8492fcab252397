#pragma once
// The resident state shared with the resident services: which game sessions run now.
// Readers take the read lock only long enough to copy what they need.
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace kova::games {

struct ResidentState {
  mutable std::shared_mutex lock;
  std::vector<std::uint32_t> running_game_pids;

  bool game_session_running() const {
    std::shared_lock read(lock);
    return !running_game_pids.empty();
  }
};

}  // namespace kova::games

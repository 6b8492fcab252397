#pragma once
// Where the session's files lie and the rounds document "intel-vav-game-validation.json"
// (the completed rounds, never replayed). The B round's recovery journal beside it is
// the start-up replay's (vav_journals.h).
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/intel_vav_game_session/game_rounds.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavGameRoundsFile = "intel-vav-game-validation.json";

struct VavGameValidationPaths {
  std::string rounds;
  std::string recovery_journal;
};

// Both under the data folder's "hardware-tuning"; the data folder's message when it
// cannot be named.
Result<VavGameValidationPaths> vav_game_validation_paths(platform::Environment& environment);

// The stored rounds, or none: a missing, unreadable or malformed document, a schema
// other than 1 or more than six rounds all read as no rounds, without a message.
std::vector<GameRoundRecord> load_vav_game_rounds(platform::Platform& platform);

// The whole list as schema 1, pretty-printed, through the atomic writer.
Result<void> save_vav_game_rounds(platform::Environment& environment,
                                  storage::AtomicWriter& writer,
                                  const std::vector<GameRoundRecord>& rounds);

}  // namespace kova::tuning::vav

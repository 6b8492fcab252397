#pragma once
// "game_vav_validation_status": where the session stands, what comes next and a copy
// of the completed rounds. The first status of a process with nothing in memory
// fills the list from the rounds document; a list in memory is never reloaded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"
#include "tuning/intel_vav_game_session/game_rounds.h"
#include "tuning/intel_vav_game_session/validation_state.h"

namespace kova::tuning::vav {

struct VavGameValidationStatus {
  // "ready", "complete", "game_running" or "awaiting_game_exit".
  std::string state;
  std::optional<std::string> game_id;
  std::optional<GameVariant> next_variant;
  std::uint64_t completed_rounds = 0;
  std::uint64_t total_rounds = kGameRoundTotal;
  std::optional<std::uint8_t> candidate_encoded;
  bool capture_ready = false;
  bool finish_ready = false;
  std::string detail;
  std::vector<GameRoundRecord> records;

  static auto json_record() {
    using S = VavGameValidationStatus;
    using namespace kova::json;
    return record<S>("VavGameValidationStatus", field("state", &S::state),
                     optional_field("game_id", &S::game_id),
                     optional_field("next_variant", &S::next_variant),
                     field("completed_rounds", &S::completed_rounds),
                     field("total_rounds", &S::total_rounds),
                     optional_field("candidate_encoded", &S::candidate_encoded),
                     field("capture_ready", &S::capture_ready),
                     field("finish_ready", &S::finish_ready), field("detail", &S::detail),
                     field("records", &S::records));
  }
};

// Never fails: a document that cannot be used counts as no rounds and stays on disk.
VavGameValidationStatus vav_game_validation_status_report(platform::Platform& platform,
                                                          IntelVavGameValidationState& state);

}  // namespace kova::tuning::vav

#include "tuning/session_records.h"

#include <array>
#include <cstddef>

namespace kova::tuning {

std::string_view session_phase_display(SessionPhase phase) {
  static constexpr std::array<std::string_view, 8> names = {
      "Created", "Warmup", "Load", "Cooldown", "Evaluating", "Completed", "Cancelled", "Failed"};
  return names[static_cast<std::size_t>(phase)];
}

bool session_phase_is_terminal(SessionPhase phase) {
  return phase == SessionPhase::completed || phase == SessionPhase::cancelled ||
         phase == SessionPhase::failed;
}

Result<SessionReplayInput> deserialize_session_replay_input(std::string_view text) {
  return json::decode_text<SessionReplayInput>(text);
}

Result<SessionCheckpoint> deserialize_session_checkpoint(std::string_view text) {
  return json::decode_text<SessionCheckpoint>(text);
}

Result<SessionReport> deserialize_session_report(std::string_view text) {
  return json::decode_text<SessionReport>(text);
}

std::string serialize_session_checkpoint(const SessionCheckpoint& checkpoint) {
  return json::to_pretty(checkpoint);
}

std::string serialize_session_report(const SessionReport& report) {
  return json::to_pretty(report);
}

}  // namespace kova::tuning

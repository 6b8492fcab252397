#pragma once
// Proves on the running game that its saved CPU plan really lands: writes the plan
// (default CPU Sets, or a hard affinity mask), reads it back exactly, holds it a few
// seconds, writes the game's earlier plan back and reads that back, with a journal
// on disk for the whole time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games::probes {

struct GameCpuSchedulingReport {
  std::string capability = "saved_game_cpu_scheduling";
  bool supported = false;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint8_t hold_seconds = 0;
  std::string schedule_mode;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::optional<std::string> original_value;
  std::string target_value;
  std::optional<std::string> readback_value;
  std::optional<std::string> restored_value;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = GameCpuSchedulingReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "GameCpuSchedulingReport", field("capability", &R::capability), field("supported", &R::supported),
        field("game_id", &R::game_id), field("game_name", &R::game_name), field("process_name", &R::process_name),
        field("pid", &R::pid), field("creation_time", &R::creation_time), field("hold_seconds", &R::hold_seconds),
        field("schedule_mode", &R::schedule_mode), field("requested_rights", &R::requested_rights),
        optional_field("original_value", &R::original_value), field("target_value", &R::target_value),
        optional_field("readback_value", &R::readback_value), optional_field("restored_value", &R::restored_value),
        optional_field("apply_error", &R::apply_error), optional_field("restore_error", &R::restore_error));
  }
};

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameCpuSchedulingReport> probe_game_cpu_scheduling(GamesContext& context, std::string_view game_id,
                                                          std::uint8_t hold_seconds);

}  // namespace kova::games::probes

#pragma once
// Proves on the running game that its saved I/O priority "high" really lands: raises
// the game's I/O priority to High for a few seconds, reads it back, puts the value
// it found back and reads that back, with a journal on disk for the whole time. A
// game at Critical is never touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kIoProbeFolder = "runtime-io-probe-journal";

struct IoProbeJournal {
  std::uint32_t schema = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint32_t original_priority = 0;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = IoProbeJournal;
    using json::field;
    return json::record<J>("IoPriorityJournal", field("schema", &J::schema), field("game_id", &J::game_id),
                           field("pid", &J::pid), field("creation_time", &J::creation_time),
                           field("original_priority", &J::original_priority), field("saved_at", &J::saved_at));
  }
};

struct GameIoPriorityProbeReport {
  std::string capability = "game_io_priority_high";
  bool supported = false;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint8_t hold_seconds = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::string required_privilege = "SeIncreaseBasePriorityPrivilege";
  bool privilege_enabled = true;
  std::optional<std::string> original_priority;
  std::string target_priority = "High";
  std::optional<std::string> readback_priority;
  std::optional<std::string> restored_priority;
  bool already_target = false;
  std::optional<std::string> apply_status;
  std::optional<std::string> restore_status;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = GameIoPriorityProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "GameIoPriorityProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        field("game_id", &R::game_id), field("game_name", &R::game_name), field("process_name", &R::process_name),
        field("pid", &R::pid), field("creation_time", &R::creation_time), field("hold_seconds", &R::hold_seconds),
        field("requested_rights", &R::requested_rights), field("required_privilege", &R::required_privilege),
        field("privilege_enabled", &R::privilege_enabled), optional_field("original_priority", &R::original_priority),
        field("target_priority", &R::target_priority), optional_field("readback_priority", &R::readback_priority),
        optional_field("restored_priority", &R::restored_priority), field("already_target", &R::already_target),
        optional_field("apply_status", &R::apply_status), optional_field("restore_status", &R::restore_status),
        optional_field("apply_error", &R::apply_error), optional_field("restore_error", &R::restore_error));
  }
};

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameIoPriorityProbeReport> probe_game_io_priority_high(GamesContext& context, std::string_view game_id,
                                                              std::uint8_t hold_seconds);
// Settles every journal of this kind left behind.
Result<void> restore_io_priority_probe_journal(GamesContext& context, const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

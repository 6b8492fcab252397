#pragma once
// Proves on the running game that its saved GPU priority "high" really lands: raises
// the game's GPU scheduling priority class to High for a few seconds, reads it back,
// puts the class it found back and reads that back, with a journal on disk for the
// whole time. A game at Realtime is never touched; no device and no privilege needed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kGpuProbeFolder = "runtime-gpu-probe-journal";

struct GpuProbeJournal {
  std::uint32_t schema = 1;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::int32_t original_priority = 0;
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using J = GpuProbeJournal;
    using json::field;
    return json::record<J>("GpuPriorityJournal", field("schema", &J::schema), field("game_id", &J::game_id),
                           field("pid", &J::pid), field("creation_time", &J::creation_time),
                           field("original_priority", &J::original_priority), field("saved_at", &J::saved_at));
  }
};

struct GameGpuSchedulingProbeReport {
  std::string capability = "game_gpu_scheduling_high";
  bool supported = false;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint8_t hold_seconds = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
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
    using R = GameGpuSchedulingProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "GameGpuSchedulingProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        field("game_id", &R::game_id), field("game_name", &R::game_name), field("process_name", &R::process_name),
        field("pid", &R::pid), field("creation_time", &R::creation_time), field("hold_seconds", &R::hold_seconds),
        field("requested_rights", &R::requested_rights), optional_field("original_priority", &R::original_priority),
        field("target_priority", &R::target_priority), optional_field("readback_priority", &R::readback_priority),
        optional_field("restored_priority", &R::restored_priority), field("already_target", &R::already_target),
        optional_field("apply_status", &R::apply_status), optional_field("restore_status", &R::restore_status),
        optional_field("apply_error", &R::apply_error), optional_field("restore_error", &R::restore_error));
  }
};

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameGpuSchedulingProbeReport> probe_game_gpu_high(GamesContext& context, std::string_view game_id,
                                                         std::uint8_t hold_seconds);
// Settles every journal of this kind left behind.
Result<void> restore_gpu_probe_journal(platform::Platform& platform, const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

#pragma once
// Proves on the running game that its saved I/O priority "high" really lands: raises
// the game's I/O priority to High for a few seconds, reads it back, puts the value
// it found back and reads that back, with a journal on disk for the whole time. A
// game at Critical is never touched.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "games/probes/setting_probe_frame.h"

namespace kova::games::probes {

inline constexpr std::string_view kIoProbeFolder = "runtime-io-probe-journal";

struct IoProbeJournal : SettingJournal<std::uint32_t> {
  static auto json_record() { return setting_journal_record<IoProbeJournal>("IoPriorityJournal"); }
};

struct GameIoPriorityProbeReport : SettingProbeReport {
  GameIoPriorityProbeReport() { capability = "game_io_priority_high"; }
  std::string required_privilege = "SeIncreaseBasePriorityPrivilege";
  bool privilege_enabled = true;

  static auto json_record() {
    using R = GameIoPriorityProbeReport;
    return setting_probe_report_record<R, StatusFields::present>(
        "GameIoPriorityProbeReport", json::field("required_privilege", &R::required_privilege),
        json::field("privilege_enabled", &R::privilege_enabled));
  }
};

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameIoPriorityProbeReport> probe_game_io_priority_high(GamesContext& context,
                                                              std::string_view game_id,
                                                              std::uint8_t hold_seconds);
// Settles every journal of this kind left behind.
Result<void> restore_io_priority_probe_journal(GamesContext& context,
                                               const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

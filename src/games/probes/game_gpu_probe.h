#pragma once
// Proves on the running game that its saved GPU priority "high" really lands: raises
// the game's GPU scheduling priority class to High for a few seconds, reads it back,
// puts the class it found back and reads that back, with a journal on disk for the
// whole time. A game at Realtime is never touched; no device and no privilege needed.
#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "games/probes/setting_probe_frame.h"

namespace kova::games::probes {

inline constexpr std::string_view kGpuProbeFolder = "runtime-gpu-probe-journal";

struct GpuProbeJournal : SettingJournal<std::int32_t> {
  static auto json_record() {
    return setting_journal_record<GpuProbeJournal>("GpuPriorityJournal");
  }
};

struct GameGpuSchedulingProbeReport : SettingProbeReport {
  GameGpuSchedulingProbeReport() { capability = "game_gpu_scheduling_high"; }

  static auto json_record() {
    return setting_probe_report_record<GameGpuSchedulingProbeReport, StatusFields::present>(
        "GameGpuSchedulingProbeReport");
  }
};

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameGpuSchedulingProbeReport> probe_game_gpu_high(GamesContext& context,
                                                         std::string_view game_id,
                                                         std::uint8_t hold_seconds);
// Settles every journal of this kind left behind.
Result<void> restore_gpu_probe_journal(platform::Platform& platform, const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

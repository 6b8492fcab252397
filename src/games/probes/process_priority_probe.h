#pragma once
// Proves on the running game that its saved "high" process priority really lands:
// raises the class to High for a few seconds, reads it back, puts the class it found
// back and reads that back, with a journal on disk for the whole time.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "games/probes/setting_probe_frame.h"

namespace kova::games::probes {

inline constexpr std::string_view kPriorityProbeFolder = "runtime-priority-probe-journal";

struct PriorityJournal : SettingJournal<std::uint32_t> {
  static auto json_record() { return setting_journal_record<PriorityJournal>("PriorityJournal"); }
};

struct GameProcessPriorityProbeReport : SettingProbeReport {
  GameProcessPriorityProbeReport() { capability = "saved_game_process_priority_high"; }

  static auto json_record() {
    return setting_probe_report_record<GameProcessPriorityProbeReport, StatusFields::absent>(
        "GameProcessPriorityProbeReport");
  }
};

// 0x80 "High", 0x100 "Realtime", any other class as its hex code.
std::string game_priority_class_name(std::uint32_t priority_class);
// GetPriorityClass; 0 fails with "读取游戏进程优先级失败: " and the system error text.
Result<std::uint32_t> read_priority_class(platform::Platform& platform,
                                          platform::ProcessHandle process);

// Takes runtime_write_lock for the whole probe, the hold included.
Result<GameProcessPriorityProbeReport> probe_game_process_priority_high(GamesContext& context,
                                                                        std::string_view game_id,
                                                                        std::uint8_t hold_seconds);
// Settles every journal of this kind left behind.
Result<void> restore_process_priority_probe_journal(platform::Platform& platform,
                                                    const RuntimeWriteGuard& held);

}  // namespace kova::games::probes

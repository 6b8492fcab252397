#pragma once
// What the hardware-tuning code shares: where its documents lie (the folder
// "hardware-tuning" of the data folder), whether a protected game or anti-cheat
// program runs, and Unix millisecond stamps.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/processes.h"

namespace kova::tuning {

inline constexpr const char* kHardwareTuningFolder = "hardware-tuning";
// The document the no-argument path names: the power-limit write probe's journal.
inline constexpr const char* kPowerLimitProbeJournalFile = "intel-power-limit-probe.json";

// Games and anti-cheat programs whose processes forbid every hardware write and restore.
inline constexpr std::array<std::string_view, 6> kProtectedProcessNames = {
    "cs2.exe",          "r5apex.exe",        "valorant.exe",
    "faceitclient.exe", "easyanticheat.exe", "easyanticheat_eos.exe"};

// <data folder>\hardware-tuning\<name>. A data folder that cannot be named is the
// failure: no journal of an elevated process is ever looked for under the current
// folder. Creates nothing.
Result<std::string> hardware_tuning_file_path(platform::Environment& environment,
                                              const std::string& name);
// The power-limit probe journal's path.
Result<std::string> hardware_tuning_file_path(platform::Environment& environment);

// True while one of the protected programs runs, by its whole image name with ASCII
// letters compared without case. Fails closed: a process list that cannot be taken
// answers true, so a write or restore is refused rather than risked. A fresh
// snapshot on every call.
bool find_protected_game_session(platform::Processes& processes);

// Milliseconds since the Unix epoch; 0 while the clock reads a time before 1970.
std::uint64_t unix_time_ms(platform::Clock& clock);

}  // namespace kova::tuning

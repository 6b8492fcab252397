#pragma once
// The calibration's two documents in "cpu-intelligence" of the data folder: the
// latest profile, valid only for the topology it was measured on, and the last five
// rounds of history. Neither is cached; readers never repair or delete a file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/cpu_intelligence/cpu_records.h"
#include "games/games_context.h"

namespace kova::games {

inline constexpr const char* kCpuProfileNotFitting = "本机核心校准不可用或 CPU 拓扑已变化，请退出游戏后重新校准";
inline constexpr std::uint64_t kCpuHistoryFreshSeconds = 2'592'000;  // 30 days
inline constexpr std::size_t kCpuHistoryRoundsKept = 5;
inline constexpr const char* kCpuHistoryReadFailed = "读取核心校准历史失败: ";

Result<std::string> cpu_intelligence_profile_path(GamesContext& context);
Result<std::string> cpu_history_path(GamesContext& context);

// The stored profile when it was measured on exactly these CPU Sets.
Result<CpuIntelligenceProfile> load_cpu_intelligence_profile(GamesContext& context,
                                                             const std::vector<CpuSetInfo>& cpu_sets);
// The stored history; an empty one when there is no file, or one that does not parse
// or is of another version. A file that is there but cannot be read is the read's
// error: a round saved over it would wipe the rounds it holds.
Result<CpuHistoryStore> load_cpu_history(GamesContext& context);

// How old a round dated `calibrated_at` is at `now`; 0 for one dated in the future.
std::uint64_t cpu_round_age(std::uint64_t now, std::uint64_t calibrated_at);

CpuHistoryStatus cpu_history_status(const CpuHistoryStore& store, const std::string& topology_fingerprint,
                                    const std::string& environment_fingerprint, std::uint64_t now);

}  // namespace kova::games

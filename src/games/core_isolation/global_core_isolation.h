#pragma once
// Global core isolation: whole physical cores reserved for running games, stored in
// "core-isolation-default.json", checked against the current topology, recommended
// from the calibration profile and turned into the game's and the background's CPU
// plans. No lock and no cache: every call reads the documents and topology afresh.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kCoreIsolationFileName = "core-isolation-default.json";
inline constexpr const char* kIsolationNeedsWholeCores = "核心隔离必须选择完整物理核心（包含 SMT 同胞）";
inline constexpr const char* kIsolationLeavesTooFew = "至少需要为系统和后台保留 2 个逻辑处理器";
inline constexpr const char* kNoActiveGamePlan = "活动游戏策略没有可用的 CPU 核心方案";

struct GlobalCoreIsolation {
  bool enabled = false;
  std::uint8_t physical_cores = 2;
  std::vector<std::uint32_t> preferred_cpu_set_ids;  // empty: recommend when needed

  bool operator==(const GlobalCoreIsolation&) const = default;

  static auto json_record() {
    using G = GlobalCoreIsolation;
    return json::record<G>("GlobalCoreIsolation", json::field("enabled", &G::enabled),
                           json::field("physical_cores", &G::physical_cores),
                           json::field_or("preferred_cpu_set_ids", &G::preferred_cpu_set_ids,
                                          std::vector<std::uint32_t>{}));
  }
};

// A game's CPU Sets together with the isolated ones, and the isolated ones alone.
struct GameIsolationPlan {
  std::vector<std::uint32_t> game_cpu_set_ids;
  std::vector<std::uint32_t> isolation_cpu_set_ids;  // empty while isolation is off

  bool operator==(const GameIsolationPlan&) const = default;
};

// The chosen CPU Sets exist, form whole physical cores and leave the system two.
Result<void> check_isolation_against_topology(GamesContext& context, const std::vector<std::uint32_t>& ids);

// The CPU Sets of the n best steady physical cores of the fastest class, ascending.
Result<std::vector<std::uint32_t>> recommend_isolation_cores(GamesContext& context, std::uint8_t physical_cores);

Result<GlobalCoreIsolation> load_global_core_isolation(GamesContext& context);
// Isolation switched on without chosen CPU Sets stores the recommendation of the
// moment; switched off, the list is stored as given.
Result<GlobalCoreIsolation> save_global_core_isolation(GamesContext& context, GlobalCoreIsolation setting);

Result<GameIsolationPlan> resolve_game_core_isolation(GamesContext& context, const GlobalCoreIsolation& setting,
                                                      const std::vector<std::uint32_t>& game_cpu_set_ids);

// The CPU Sets left to background processes while these games run, ascending.
Result<std::vector<std::uint32_t>> resolve_active_game_cpu_plan(GamesContext& context,
                                                                const std::set<std::string>& game_ids);

}  // namespace kova::games

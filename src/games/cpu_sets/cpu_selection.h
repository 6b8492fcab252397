#pragma once
// The user's manual choice of CPU Sets for games ("cpu-selection.json" in the data
// folder). Reading never fails: anything unreadable is the empty selection.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kCpuSelectionFileName = "cpu-selection.json";

struct CpuSelection {
  std::vector<std::uint32_t> cpu_set_ids;  // ascending, no duplicates; empty: none
  std::uint64_t saved_at = 0;

  bool operator==(const CpuSelection&) const = default;

  static auto json_record() {
    using S = CpuSelection;
    return json::record<S>("CpuSelection", json::field("cpu_set_ids", &S::cpu_set_ids),
                           json::field("saved_at", &S::saved_at));
  }
};

Result<std::string> cpu_selection_path(GamesContext& context);
CpuSelection load_cpu_selection(GamesContext& context);
Result<CpuSelection> save_cpu_selection(GamesContext& context, std::vector<std::uint32_t> ids);

}  // namespace kova::games

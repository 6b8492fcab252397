#pragma once
// The order of qualifying physical cores: higher score first, but scores within
// 0.015 of each other count as equal and fall back to (group, core_index). That
// comparison is not transitive, so it is never handed to std::sort (undefined
// behaviour there); a stable insertion sort compares neighbours only.
#include <cstdint>
#include <vector>

namespace kova::games {

struct ScoredCore {
  std::uint16_t group = 0;
  std::uint8_t core_index = 0;
  double score = 0;  // the smallest quality + throughput of its CPU Sets
  std::vector<std::uint32_t> cpu_set_ids;
};

inline constexpr double kIsolationScoreTolerance = 0.015;

void order_isolation_cores(std::vector<ScoredCore>& cores);

}  // namespace kova::games

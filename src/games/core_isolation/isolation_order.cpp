#include "games/core_isolation/isolation_order.h"

#include <cmath>
#include <utility>

namespace kova::games {
namespace {

bool goes_before(const ScoredCore& a, const ScoredCore& b) {
  if (std::abs(a.score - b.score) <= kIsolationScoreTolerance) {
    return a.group != b.group ? a.group < b.group : a.core_index < b.core_index;
  }
  return a.score > b.score;
}

}  // namespace

void order_isolation_cores(std::vector<ScoredCore>& cores) {
  for (std::size_t i = 1; i < cores.size(); ++i) {
    for (std::size_t j = i; j > 0 && goes_before(cores[j], cores[j - 1]); --j) std::swap(cores[j], cores[j - 1]);
  }
}

}  // namespace kova::games

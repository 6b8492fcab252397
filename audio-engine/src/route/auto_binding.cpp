/*
 * Picks the winning binding by sorting the candidates and counting how many share the top
 * priority, and holds the gate for the managed route. Sorting makes the answer independent of the
 * order in which candidates arrive.
 */
#include "route/auto_binding.h"

#include <algorithm>

namespace kova::audio {

RouteBindingChoice pick_route_binding(std::vector<RouteBindingCandidate> candidates) {
  // std::string orders bytes as unsigned, and a prefix before its longer forms.
  std::ranges::sort(candidates, [](const RouteBindingCandidate& a, const RouteBindingCandidate& b) {
    if (a.conflict_priority != b.conflict_priority)
      return a.conflict_priority > b.conflict_priority;
    return a.game_id < b.game_id;
  });
  const auto repeated = std::ranges::unique(candidates, {}, &RouteBindingCandidate::game_id);
  candidates.erase(repeated.begin(), repeated.end());
  if (candidates.empty()) return NoRouteBinding{};
  const std::uint8_t top = candidates.front().conflict_priority;
  // After the sort the tied entries are exactly the first ones: priorities 5, 5, 2 give 2, so the
  // first two names form the conflict.
  const auto tied = static_cast<std::size_t>(
      std::ranges::count(candidates, top, &RouteBindingCandidate::conflict_priority));
  std::vector<std::string> names;
  if (tied == 1) {
    // Starts past the winner; the names are copied before the front entry is moved out.
    for (std::size_t i = 1; i < candidates.size(); ++i) names.push_back(candidates[i].game_name);
    return ChosenRouteBinding{std::move(candidates.front()), std::move(names)};
  }
  for (std::size_t i = 0; i < tied; ++i) names.push_back(candidates[i].game_name);
  return RouteBindingConflict{std::move(names), top};
}

EngineResult<void> managed_route_unavailable(bool takeover_available,
                                             bool copy_diagnostics_enabled) {
  // Both flags must be true; either one alone is refused.
  if (takeover_available && copy_diagnostics_enabled) return {};
  return engine_fail(
      "managed_route_unavailable",
      "游戏音频自动接管尚未实现；双端点副本仅限显式启用的开发诊断，不作为正式实时增强");
}

}  // namespace kova::audio

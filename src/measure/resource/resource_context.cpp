/*
 * Holds the starting conditions of one measurement, marks departures from them while sampling
 * runs, and gives the final verdict on comparability. The order is new_measurement, then
 * observe_measurement_conditions on repeated checks, then comparison_exclusion_text once sampling
 * has ended.
 */
#include "measure/resource/resource_context.h"

namespace kova::measure {

const char* sample_mode_display(SampleMode mode) { return mode == SampleMode::Tray ? "Tray" : "Visible"; }

bool presentation_fits(SampleMode mode, WindowPresentation state) {
  return mode == SampleMode::Tray ? state == WindowPresentation::Hidden : app::presentation_shown(state);
}

ResourceMeasurement new_measurement(SampleMode mode, WindowPresentation initial, RunningGamesView games,
                                    std::uint64_t settle_ms) {
  ResourceMeasurement m;
  m.mode = mode;
  m.initial = m.final_state = initial;
  // Read here because the next line moves games away.
  m.games_unreadable = !games.readable;
  m.games = std::move(games);
  m.settle_ms = settle_ms;
  return m;
}

void observe_measurement_conditions(ResourceMeasurement& m, WindowPresentation state, const RunningGamesView& view) {
  // The comparison is with the starting state, so Hidden, shown, Hidden again stays marked
  // although final_state equals initial.
  if (state != m.initial) m.window_changed = true;
  if (!view.readable) m.games_unreadable = true;
  if (!view.same_games(m.games)) m.games_changed = true;
  m.final_state = state;
}

void comparison_exclusion_text(ResourceMeasurement& m, bool metrics_complete) {
  struct Row {
    bool excluded;
    const char* reason;
  };
  // The fourth row can test the initial state alone, since a later change is caught by the second.
  const Row rows[] = {
      {m.games_unreadable, "游戏会话读取异常，未纳入对比"},
      {m.window_changed, "采样期间窗口状态变化，未纳入对比"},
      {m.games_changed, "采样期间游戏会话变化，未纳入对比"},
      {!presentation_fits(m.mode, m.initial), "窗口未处于所选状态，未纳入对比"},
      {!metrics_complete, "进程树变化或指标读取不完整，未纳入对比"},
  };
  for (const Row& row : rows) {
    if (!row.excluded) continue;
    m.comparison_eligible = false;
    m.reason = row.reason;
    return;
  }
  m.comparison_eligible = true;
  m.reason = "状态稳定；不同游戏会话或采样条件不能直接比较";
}

}  // namespace kova::measure

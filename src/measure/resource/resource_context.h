#pragma once
// The conditions of one resource measurement: the window mode asked for, the main
// window's presentation and the running games seen before sampling, whether either
// changed while sampling, and whether the result may be compared with others of its
// mode.
#include <cstdint>
#include <string>

#include "app/window_presentation.h"
#include "games/resident/running_games_view.h"
#include "json/json.h"

namespace kova::measure {

using app::WindowPresentation;
using games::resident::RunningGamesView;

enum class SampleMode : std::uint8_t { Visible = 0, Tray = 1 };

// "Visible" or "Tray".
const char* sample_mode_display(SampleMode mode);
// Whether a presentation is the one the mode measures.
bool presentation_fits(SampleMode mode, WindowPresentation state);

struct ResourceMeasurement {
  SampleMode mode = SampleMode::Visible;
  WindowPresentation initial = WindowPresentation::ShownForeground;
  WindowPresentation final_state = WindowPresentation::ShownForeground;
  bool window_changed = false;
  bool games_changed = false;
  RunningGamesView games;
  bool games_unreadable = false;
  bool comparison_eligible = false;
  std::string reason;
  std::uint64_t settle_ms = 0;

  static auto json_record() {
    using namespace json;
    using M = ResourceMeasurement;
    return record<M>("ResourceMeasurement", field("mode", &M::mode), field("initial", &M::initial),
                     field("final_state", &M::final_state), field("window_changed", &M::window_changed),
                     field("games_changed", &M::games_changed), field("games", &M::games),
                     field("games_unreadable", &M::games_unreadable),
                     field("comparison_eligible", &M::comparison_eligible), field("reason", &M::reason),
                     field("settle_ms", &M::settle_ms));
  }
};

// A context as it stands before sampling: nothing changed yet, not judged.
ResourceMeasurement new_measurement(SampleMode mode, WindowPresentation initial, RunningGamesView games,
                                    std::uint64_t settle_ms);
// One state check while sampling; flags only ever turn on, "games" keeps the first view.
void observe_measurement_conditions(ResourceMeasurement& measurement, WindowPresentation state,
                                    const RunningGamesView& view);
// Decides "comparison_eligible" and "reason"; the first condition that holds wins.
void comparison_exclusion_text(ResourceMeasurement& measurement, bool metrics_complete);

}  // namespace kova::measure

template <>
struct kova::json::Enum<kova::measure::SampleMode> {
  static constexpr std::pair<std::string_view, kova::measure::SampleMode> variants[] = {
      {"visible", kova::measure::SampleMode::Visible}, {"tray", kova::measure::SampleMode::Tray}};
};

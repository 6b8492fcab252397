#pragma once
// One pass of the runtime governor, every 2 s on "brumel-governor" under the
// governor's lock: it finds the running library games, builds one session status per
// game with every phase, turns each policy into targets for the runtime kinds, drives
// the automatic thread analysis, hands the targets to the maintainers in a fixed
// order, copies their outcomes back, runs the background steps and answers the
// resident status. It never fails: every failure is a text in the status.
#include <functional>
#include <string>
#include <vector>

#include "games/background/background_runtime.h"
#include "games/governor/governor_state.h"
#include "games/resident/resident_status.h"

namespace kova::storage {
struct ProcessListEntry;
}

namespace kova::games::governor {

// One running game process as the tick found it (its executable name lower-cased).
using background::GameInstance;

// What the background steps get once the session statuses are final.
struct BackgroundStepInputs {
  const std::vector<storage::ProcessListEntry>& processes;
  const std::vector<std::uint32_t>& game_pids;  // sorted, no repeats
  const std::vector<std::string>& game_ids;     // sorted, no repeats
  const std::vector<GameInstance>& game_instances;
};
struct BackgroundStepResults {
  json::Value governor_shadow;
  json::Value background;
};
// In place of the tick's own background steps, for a test.
using BackgroundSteps = std::function<BackgroundStepResults(const BackgroundStepInputs&)>;

struct GovernorTickServices {
  GamesContext& context;
  ThreadAnalysisWorkers workers;
  // Empty: the tick's own, run_background_steps.
  BackgroundSteps background_steps;
};

// The background steps of a tick, in this order: the shadow observation of the
// background processes, then background isolation with the observation's automatic
// candidates.
BackgroundStepResults run_background_steps(GamesContext& context, GovernorState& state,
                                           const BackgroundStepInputs& inputs);

// Steps that observe and isolate nothing: an idle observation, an empty isolation status.
BackgroundSteps idle_background_steps();

resident::ResidentStatus governor_shadow_tick(GovernorState& state, GovernorTickServices& services);

// (creation_time - 1601..1970) / 10000, 0 when earlier.
std::uint64_t started_unix_ms(std::uint64_t creation_time);

}  // namespace kova::games::governor

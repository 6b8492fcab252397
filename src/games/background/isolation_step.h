#pragma once
// The background isolation step of every governor tick: while library games run,
// the selected background processes and (with automatic management) the governor's
// own picks are moved off the games' processors by hard affinity, one automatic pick
// per tick, each under its snapshot. An instance that stops qualifying is restored at
// once, everything is restored when the last game ends, the isolated instances are
// checked every 30 s, and after a failed restore nothing new is written until a full
// restore succeeds. Successful writes are counted in the history document.
#include <set>
#include <vector>

#include "games/background/background_runtime.h"
#include "games/background/background_status.h"
#include "games/governor/inventory_classification.h"

namespace kova::games {
struct GamesContext;
}
namespace kova::storage {
struct ProcessListEntry;
}

namespace kova::games::background {

// The kind of policy write the activity timeline records for an isolation.
inline constexpr const char* kBackgroundWriteKind = "后台进程硬亲和性隔离";

struct IsolationTickInputs {
  const std::vector<storage::ProcessListEntry>& processes;
  const std::set<GameInstance>& games;
  const std::vector<governor::ObservedProcess>& observed;
};

// Never fails: every failure is one of the status's errors. Takes the operation lock
// and the state lock of `context.state.background` for the whole call.
BackgroundStatus apply_background_isolation(GamesContext& context,
                                            const IsolationTickInputs& inputs);

// The classification's reads, replaceable by a test.
BackgroundStatus apply_background_isolation(GamesContext& context,
                                            const IsolationTickInputs& inputs,
                                            const governor::ClassificationSources& sources);

}  // namespace kova::games::background

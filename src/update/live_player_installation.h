#pragma once
// The player page's one look at the component: installed and complete, its version,
// whether its host runs and is ready, the start-up error it last reported, where the
// update pipeline stands and whether WebView2 is usable. Changes nothing on disk; it
// reaps an exited host and resets the flags of a host that no longer runs.
#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"
#include "update/live_player_state.h"
#include "update/live_player_update.h"

namespace kova::update {

// {"installed", "version", "running", "ready", "startupError", "update", "runtime"}.
Result<json::Value> check_live_player_installation(platform::Platform& platform, LivePlayerState& state,
                                                   LivePlayerUpdateState& update_state);

}  // namespace kova::update

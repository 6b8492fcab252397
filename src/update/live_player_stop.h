#pragma once
// The stop of the live-player host: its input closed, then a wait for it to leave on
// its own. The host is never terminated; one that stays is registered again.
#include "core/result.h"
#include "platform/clock.h"
#include "update/live_player_state.h"

namespace kova::update {

// Stops the registered host and waits for it (at most `limits.stop`). A stop while
// another runs: "正在等待组件退出".
Result<void> stop_live_player_host(platform::Clock& clock, LivePlayerState& state);

// The same stop for the safe exit: `stopping` stays raised after a stop that left
// nothing running, so no launch and no other stop follows until the exit's flags are
// lowered (`lower_host_stopping`).
Result<void> stop_live_player_host_on_exit(platform::Clock& clock, LivePlayerState& state);

// After an aborted exit or update install.
void lower_host_stopping(LivePlayerState& state);

// Whether the exit's stop would find a host to wait for: one registered that has not
// ended, or a stop waiting for one. Never waits for the host's lock: a held lock
// counts as a host.
bool live_player_host_running(LivePlayerState& state);

// Closes the host's input and polls it until it leaves or `limits.stop` has passed.
Result<void> wait_live_player_exit(platform::Clock& clock, const LivePlayerLimits& limits, LivePlayerHost& host);

}  // namespace kova::update

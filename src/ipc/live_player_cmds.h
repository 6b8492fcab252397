#pragma once
// The live-player host's commands: the installation check and the launch (start,
// mode, sync, close and the WebView2 runtime actions), and what the account part
// asks of the host: the logout's stop and the heartbeat's session push.
#include <functional>
#include <memory>
#include <vector>

#include "account/session_heartbeat.h"
#include "app/dispatcher.h"
#include "app/process_services.h"
#include "core/result.h"

namespace kova::ipc {

std::vector<app::CommandSpec> live_player_commands(app::ProcessServices& services);

// Stops the host when the live-player state is part of the application (succeeds
// at once when it is not).
std::function<Result<void>()> live_player_host_stop(platform::shell::AppHandle& app, platform::Platform& platform);

// A renewed session for the running host, for the heartbeat; does nothing when its
// state is not part of the application.
account::LivePlayerSessionPush live_player_session_push(platform::shell::StateRegistry& states, platform::Platform& platform);

}  // namespace kova::ipc

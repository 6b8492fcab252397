#pragma once
// The `live_player_launch` command's body: starts the live-player host from the
// install folder (embedded in the main window or on its own), hands it the account
// session first, waits for its ready handshake, and moves, shows, hides, switches and
// closes it. Every failure leaves a running host running; nothing here kills it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"
#include "update/live_player_channel.h"
#include "update/live_player_request.h"
#include "update/live_player_state.h"

namespace kova::update {

// What the host is authorized with: the account service's address and the session's
// access token, each sent as null when absent.
struct LivePlayerSession {
  std::optional<std::string> endpoint;
  std::optional<std::string> access_token;
};

struct LivePlayerLaunchContext {
  platform::Platform& platform;
  // The operation gate's check for work while the application may be exiting.
  std::function<Result<void>()> check_exit_gate;
  // The session for a start, or why there is none to hand over (not configured,
  // an invalid address, nobody signed in).
  std::function<Result<LivePlayerSession>()> session;
  // The main window's native handle as a signed number; "主窗口不可用" without it.
  std::function<Result<std::int64_t>()> main_window_handle;
  // Opens an address in the system's default handler; the failure is the opener's text.
  std::function<Result<void>(const std::string& url)> open_url;
  EmitLivePlayerState emit;
  // The WebView2 runtime's download or install task; absent where this build has none.
  std::function<Result<void>(const PlayerRequest& action)> runtime_action;
};

Result<void> run_live_player_channel(const LivePlayerLaunchContext& context,
                                     const std::shared_ptr<LivePlayerState>& state, const PlayerRequest& request);

// A renewed session for a running host; nothing while a stop runs, while the host
// closes or when none runs.
Result<void> push_live_player_session(LivePlayerState& state, const LivePlayerSession& session);

// Microsoft's WebView2 download page.
inline constexpr std::string_view kWebView2OfficialPage = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

}  // namespace kova::update

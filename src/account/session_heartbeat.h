#pragma once
// The session heartbeat: every 30 s of the platform clock the signed-in session is
// brought up to date with the service and its device login kept alive; a heartbeat
// the service refuses (401) signs the user out, and after one it accepts the current
// token goes to a running live-player host. It shows and logs nothing.
#include <chrono>
#include <functional>
#include <string>

#include "account/account_app.h"
#include "account/account_state.h"
#include "account/secret_text.h"

namespace kova::account {

inline constexpr std::chrono::seconds kHeartbeatInterval{30};

// Hands the service address and the session's current access token to a running
// live-player host; does nothing while none runs.
using LivePlayerSessionPush = std::function<void(const std::string& endpoint, const SecretText& access_token)>;

// One cycle under the command lock; false once the application is exiting (the
// heartbeat ends for good).
bool heartbeat_cycle(AccountApp& app, AccountState& state, const LivePlayerSessionPush& push);

// Sleeps, then runs a cycle, until a cycle finds the application exiting or `ending`
// answers true (checked every second of the sleep). `app_of` gives the account's view
// of the application afresh each cycle.
void send_session_heartbeat(platform::Clock& clock, const std::function<AccountApp()>& app_of, AccountState& state,
                            const std::function<bool()>& ending, const LivePlayerSessionPush& push);

}  // namespace kova::account

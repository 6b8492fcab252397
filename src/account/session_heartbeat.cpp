#include "account/session_heartbeat.h"

#include <mutex>
#include <optional>

#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/service_reply.h"
#include "account/session_step.h"

namespace kova::account {
namespace {

std::optional<SecretText> access_token_of(const AccountState& state) {
  return state.with_session([](const std::optional<AccountSession>& s) {
    return s ? std::optional<SecretText>(s->access_token) : std::nullopt;
  });
}

// The heartbeat itself; true when the service accepted it. Only a refusal changes
// the session, and only the one that carried the refused token.
bool send_heartbeat(AccountApp& app, AccountState& state) {
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint || !*endpoint) return false;
  const std::optional<SecretText> token = access_token_of(state);
  if (!token) return false;
  auto client = build_account_http_client(app.platform.http, app.ending, app.leaving);
  if (!client) return false;
  auto url = join_account_url(**endpoint, "api/v1/auth/heartbeat");
  if (!url) return false;
  auto response = client->send(account_http_request("POST", std::move(*url), std::nullopt, &*token));
  if (!response) return false;
  auto reply = read_account_reply(**response);
  if (!reply) {
    if (reply.error().unauthorized) clear_session_if_token_matches(state, token->reveal());
    return false;
  }
  return true;
}

// The current session reaches a running live-player host; skipped when the address
// or the session is gone.
void push_current_session(AccountApp& app, AccountState& state, const LivePlayerSessionPush& push) {
  if (!push) return;
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint || !*endpoint) return;
  const std::optional<SecretText> token = access_token_of(state);
  if (!token) return;
  push((*endpoint)->serialized, *token);
}

}  // namespace

bool heartbeat_cycle(AccountApp& app, AccountState& state, const LivePlayerSessionPush& push) {
  std::lock_guard commands(state.command_lock);
  if (state.exiting) return false;
  if (!state.session()) return true;
  // A failed step ends the cycle quietly; the next one tries again.
  if (!refresh_session_for_request(app, state, true)) return true;
  if (send_heartbeat(app, state)) push_current_session(app, state, push);
  return true;
}

void send_session_heartbeat(platform::Clock& clock, const std::function<AccountApp()>& app_of, AccountState& state,
                            const std::function<bool()>& ending, const LivePlayerSessionPush& push) {
  using namespace std::chrono_literals;
  for (;;) {
    for (auto slept = 0s; slept < kHeartbeatInterval; slept += 1s) {
      if (ending()) return;
      clock.sleep_for(1s);
    }
    if (ending()) return;
    AccountApp app = app_of();
    if (!heartbeat_cycle(app, state, push)) return;
  }
}

}  // namespace kova::account

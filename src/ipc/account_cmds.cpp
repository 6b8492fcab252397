#include "ipc/account_cmds.h"

#include "account/account_dispatcher.h"
#include "account/account_request.h"
#include "account/account_state.h"
#include "account/community.h"
#include "account/community_request.h"
#include "app/command_inputs.h"
#include "config/app_context.h"
#include "ipc/live_player_cmds.h"

namespace kova::ipc {

account::AccountApp account_app(app::ProcessServices& services) {
  return account::AccountApp{services.platform, config::build_app_record().component_settings, {},
                             services.ending.get_token()};
}

namespace {

// An account command's managed state and its "request", read by `decode`; a request
// that does not decode is the bridge's argument error.
template <class Request>
struct AccountCall {
  std::shared_ptr<account::AccountState> state;
  Request request;
};

template <class Request>
Result<AccountCall<Request>> account_call(app::CommandInputs& in, Result<Request> (*decode)(const json::Value&)) {
  auto state = in.state<account::AccountState>("state");
  if (!state) return std::unexpected(state.error());
  auto request = in.required<json::Value>("request");
  if (!request) return std::unexpected(request.error());
  auto decoded = decode(json::Value::object({{"request", *request}}));
  if (!decoded) return fail(app::input_text::invalid_args(in.command(), "request", decoded.error().message));
  return AccountCall<Request>{std::move(*state), std::move(*decoded)};
}

}  // namespace

std::vector<app::CommandSpec> account_commands(app::ProcessServices& services) {
  return {
      {"account", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto call = account_call(in, &account::deserialize_account_request);
         if (!call) return std::unexpected(call.error());
         account::AccountApp app = account_app(services);
         app.leaving = call->state->leaving;
         // The logout stops the live-player host first.
         app.stop_live_player_host = live_player_host_stop(in.app(), services.platform);
         auto status = account::handle_account_request(app, *call->state, call->request);
         if (!status) return std::unexpected(status.error());
         return account::account_status_json(*status);
       }},
      {"power_plan_community", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto call = account_call(in, &account::deserialize_community_request);
         if (!call) return std::unexpected(call.error());
         account::AccountApp app = account_app(services);
         app.leaving = call->state->leaving;
         return account::power_plan_community(app, *call->state, call->request);
       }},
  };
}

}  // namespace kova::ipc

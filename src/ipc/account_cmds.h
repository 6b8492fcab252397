#pragma once
// The account command: the front end's one entrance to sign in, register, sign out
// and read the account status.
#include <vector>

#include "account/account_app.h"
#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// account {request: AccountRequest} (Async: it waits for the account locks and the
// service): the AccountStatus, or the dispatcher's message.
// power_plan_community {request: CommunityRequest} (Async): the community service's
// JSON reply unchanged, or one message.
std::vector<app::CommandSpec> account_commands(app::ProcessServices& services);

// What the account operations reach of this process.
account::AccountApp account_app(app::ProcessServices& services);

}  // namespace kova::ipc

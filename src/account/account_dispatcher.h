#pragma once
// One request of the front end's `account` command, carried out under the command
// lock: "status" (settling a release left pending, and once per run the automatic
// login with remembered credentials), "login", "register" and "logout".
#include <string_view>

#include "account/account_app.h"
#include "account/account_request.h"
#include "account/account_state.h"
#include "core/result.h"

namespace kova::account {

inline constexpr std::string_view kAccountExiting = "工具正在退出，请重新启动后登录。";

Result<AccountStatus> handle_account_request(AccountApp& app, AccountState& state, const AccountRequest& request);

}  // namespace kova::account

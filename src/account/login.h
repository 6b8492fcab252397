#pragma once
// Signing in: the account and password checked (an empty password takes the saved
// one for the same account and service), a session left for release settled first,
// the login put on record as asked (login_intent.h) and sent with this device's and
// this run's identity, the new session recorded for release before anything else
// depends on it, the saved credentials
// kept or forgotten as asked, and only then the session stored. A session this run
// already holds stays as it was until the service accepts the new login; it is then
// replaced without a logout at the service (its release record gives way to the new
// session's).
#include <string>
#include <string_view>

#include "account/account_app.h"
#include "account/account_state.h"
#include "account/device_identity.h"
#include "account/secret_text.h"
#include "core/result.h"

namespace kova::account {

inline constexpr std::string_view kFormatInvalid = "账号或密码格式无效。";
inline constexpr std::string_view kServiceUnreachable = "无法连接账号服务。";
inline constexpr std::string_view kLogoutUnconfirmed = "账号退出未确认，未切换账号；请检查网络后重试。";
inline constexpr std::size_t kAccountNameLimit = 32;
inline constexpr std::size_t kPasswordLimit = 1024;

struct LoginInput {
  std::string account;
  SecretText password;
  bool remember_password = false;
  bool auto_login = false;
};

// The caller holds the command lock; this takes the session lock.
Result<AccountStatus> login_account(AccountApp& app, AccountState& state, const LoginInput& input);

// The present session recorded and ended at the service (the logout); on failure the
// session keeps the record's (possibly renewed) tokens and the answer is
// kLogoutUnconfirmed. The caller holds the session lock.
Result<void> end_current_session(AccountApp& app, AccountState& state);

// Closes a login or registration body with this device's identity and this run's
// client instance (the identity version always the text "2").
void append_device_members(std::string& body, const DeviceIdentity& identity, std::string_view client_instance);

// The account name without its surrounding Unicode white space.
std::string trimmed_account(std::string_view account);

}  // namespace kova::account

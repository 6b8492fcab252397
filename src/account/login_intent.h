#pragma once
// A login is on record before it is asked: a process that ends after the service
// opened the session and before its tokens were kept leaves a record that says so,
// and the next start reports a session that may still be open at the service instead
// of a clean sign-out. Such a record holds no tokens of the new session, so it can
// never be released; a later login replaces it and a logout forgets it.
#include <string_view>

#include "account/account_app.h"
#include "account/account_endpoint.h"
#include "account/account_state.h"
#include "account/pending_release.h"
#include "core/result.h"

namespace kova::account {

inline constexpr std::string_view kLoginResultUnknown = "上次登录结果未知，服务端会话可能仍然有效。";

// Writes the record of a login about to be asked: this run's session, when it holds
// one, with the login marked as asked. The caller holds the session lock.
Result<PendingRelease> record_login_intent(AccountApp& app, AccountState& state, const AccountEndpoint& endpoint);
// The login's answer is known and no new session is kept: the record goes back to
// naming only the session it named before (or goes). Failures are left for the
// next start to report.
void withdraw_login_intent(AccountApp& app, PendingRelease intent);
// A record left by a login whose answer never arrived: the session it names is
// released first (with retries); then the answer is kLoginResultUnknown, and the
// record stays, naming no session.
Result<void> settle_unknown_login(AccountApp& app, PendingRelease& record);

}  // namespace kova::account

#pragma once
// The community's power plans: one request of the front end (list, open, rate or
// share) checked, sent to the service at the account's address with the session's
// token after the session step, and the service's JSON reply handed back unchanged.
// A 401 from the community is reported like any other status: it never signs out.
#include <cstddef>
#include <string_view>

#include "account/account_app.h"
#include "account/account_state.h"
#include "account/community_request.h"
#include "core/result.h"
#include "json/value.h"

namespace kova::account {

inline constexpr std::size_t kCommunityReplyLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kCommunityUnconfigured = "账号服务未配置。";
inline constexpr std::string_view kCommunitySignedOut = "请先登录账号。";
inline constexpr std::string_view kCommunityAccountChanged = "账号已变化，请重新打开社区。";

// Takes no command lock, so a call waits neither for the account commands nor for
// another community call; only the session step serialises on the session lock. A
// session that ended or changed while the request was out answers
// kCommunityAccountChanged.
Result<json::Value> power_plan_community(AccountApp& app, AccountState& state, const CommunityRequest& request);

}  // namespace kova::account

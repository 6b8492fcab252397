#pragma once
// Bringing the signed-in session up to date with the service before a request that
// uses its tokens (a community request, a heartbeat): the access token confirmed,
// renewed once with the refresh token when the service no longer takes it, the new
// pair recorded for release. Every update after a request first checks that the
// session is still the one the request was made for.
#include <chrono>
#include <string_view>

#include "account/account_app.h"
#include "account/account_state.h"
#include "core/result.h"

namespace kova::account {

inline constexpr std::string_view kStepExiting = "工具正在退出，请稍后重新启动。";
inline constexpr std::string_view kSignedOutMeanwhile = "账号已退出，请重新登录。";
inline constexpr std::string_view kReplacedMeanwhile = "账号已变化，请重新登录。";
inline constexpr std::string_view kChangedMeanwhile = "账号状态已变化，请重新登录。";
// A confirmation younger than this spares an unforced step its request.
inline constexpr std::chrono::seconds kConfirmationFresh{60};

// Success also when nobody is signed in or no service is configured (the caller
// reports that itself). `forced` (the heartbeat) confirms even a fresh session.
// Takes the session lock; the caller may hold the command lock.
Result<void> refresh_session_for_request(AccountApp& app, AccountState& state, bool forced);

}  // namespace kova::account

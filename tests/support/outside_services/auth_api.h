#pragma once
// The account service's auth API as the outside services play it, on the paths
// "/api/v1/auth/...": accounts and sessions kept in the services' state, random
// "kova-at-…"/"kova-rt-…" tokens (so scans of files and logs find them).
//   login    POST {account, password, deviceId, legacyDeviceId,
//            deviceIdentityVersion: "2", clientInstance} (six strings) → 200
//            {accessToken, refreshToken, expiresIn}; wrong password 401; bad body 400
//   refresh  POST {refreshToken} → 200 a new pair (the old pair dies), or 401
//   logout   POST, Bearer a live access token → 200 {"ok": true} and the session ends;
//            any other token 401
//   register POST {account, password, confirmPassword, ...} → 201 {"ok": true}; a
//            taken account 409 {"error": {"account": [{"message": "账号已存在"}]}}
//   heartbeat POST and session GET, Bearer a live access token → 200, else 401
// Control: "account" {create: {account, password}} | {expire_access: account} |
// {revoke: account}; "sessions" → {"sessions": [...]}.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace kova::outside {

struct AuthAnswer {
  int status = 200;
  std::string body;
};

// The text member `key` of `object`, if it is one.
const std::string* text(const json::Value& object, std::string_view key);
// `status` with {"error": message}.
AuthAnswer error_answer(int status, std::string_view message);

// nullopt: not a path of the auth API.
std::optional<AuthAnswer> answer_auth(const std::string& folder, const std::string& method, const std::string& path,
                                      const std::string& authorization, const std::string& body);

struct ServiceState;
// The account whose live, unexpired access token `authorization` ("Bearer ...") carries.
std::optional<std::string> account_of_access(const ServiceState& s, const std::string& authorization);

Result<json::Value> run_account_control(const std::string& folder, const json::Value& request);
Result<json::Value> list_sessions(const std::string& folder);

}  // namespace kova::outside

#pragma once
// Turning an account-service reply into its value: the body read whole (at most
// 128 KiB), a 2xx status as success, anything else as an AccountServiceError that
// carries the service's own text or the HTTP status.
#include <expected>
#include <optional>
#include <string>

#include "account/secret_text.h"
#include "json/value.h"
#include "platform/http.h"

namespace kova::account {

inline constexpr std::size_t kReplyBodyLimit = 128 * 1024;

struct AccountServiceError {
  std::string message;
  // The service answered 401.
  bool unauthorized = false;
  // A later attempt may succeed.
  bool retryable = false;
  bool operator==(const AccountServiceError&) const = default;
};

template <class T>
using ServiceResult = std::expected<T, AccountServiceError>;

// The success body of login and of the token renewal.
struct LoginResponse {
  SecretText access_token;
  SecretText refresh_token;
};

// The whole body, one byte past `limit` at most (enough to tell an oversized one);
// nullopt when reading failed.
std::optional<std::string> read_limited_body(platform::HttpResponse& response, std::size_t limit);

ServiceResult<json::Value> read_account_reply(platform::HttpResponse& response);
ServiceResult<LoginResponse> read_session_reply(platform::HttpResponse& response);
// The service's error text: "error" as a string, or its field messages with labels.
std::optional<std::string> read_service_error_message(const json::Value& value);
// A `LoginResponse` from a parsed success body; nullopt when it is not one.
std::optional<LoginResponse> decode_login_response(const json::Value& value);

}  // namespace kova::account

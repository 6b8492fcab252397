#pragma once
// The account service's address: read from the "account" section of the component
// settings, checked to be a bare HTTPS origin (plain HTTP only to a loopback host when
// the section allows it), and joined with the service's relative paths.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "storage/url.h"

namespace kova::account {

inline constexpr std::string_view kEndpointInvalid = "账号服务地址无效。";
inline constexpr std::string_view kEndpointNotHttpsOrigin = "账号服务必须使用 HTTPS 同源地址。";

struct AccountEndpoint {
  storage::Url url;
  // Scheme, host, port and "/": the identity of the service, compared byte for byte.
  std::string serialized;
};

// nullopt: not configured (no section, no or blank "endpoint"); else the endpoint or
// the error text. `settings` is the object of all component sections.
Result<std::optional<AccountEndpoint>> resolve_account_endpoint(const json::Value& settings);

// `path` resolved against the endpoint; "账号服务地址无效。" when it does not resolve.
Result<std::string> join_account_url(const AccountEndpoint& endpoint, std::string_view path);

}  // namespace kova::account

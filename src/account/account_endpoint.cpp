#include "account/account_endpoint.h"

#include "core/text.h"

namespace kova::account {
namespace {

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

Result<std::optional<AccountEndpoint>> resolve_account_endpoint(const json::Value& settings) {
  const json::Value* section = settings.find("account");
  if (!section) return std::optional<AccountEndpoint>();
  const json::Value* endpoint = section->as_object() ? section->find("endpoint") : nullptr;
  const std::string* text = endpoint ? endpoint->as_string() : nullptr;
  const std::string_view trimmed = text ? text::trim_unicode_space(*text) : std::string_view();
  if (trimmed.empty()) return std::optional<AccountEndpoint>();

  auto url = storage::parse_url(trimmed);
  if (!url) return fail(std::string(kEndpointInvalid));
  const json::Value* allow = section->find("allowInsecureLocalhost");
  const bool loopback_exception = allow && allow->as_bool() == true && is_loopback_host(url->host);
  const bool bare_origin = url->special && url->path == "/" && !url->query && !url->fragment &&
                           url->username.empty() && url->password.empty() && !url->host.empty();
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && loopback_exception);
  if (!bare_origin || !scheme_ok) return fail(std::string(kEndpointNotHttpsOrigin));
  std::string serialized = url->serialize();
  return std::optional<AccountEndpoint>(AccountEndpoint{std::move(*url), std::move(serialized)});
}

Result<std::string> join_account_url(const AccountEndpoint& endpoint, std::string_view path) {
  auto joined = storage::resolve_url(endpoint.url, path);
  if (!joined) return fail(std::string(kEndpointInvalid));
  return joined->serialize();
}

}  // namespace kova::account

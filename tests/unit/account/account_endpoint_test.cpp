/*
 * Checks how the account section of the settings becomes a service endpoint, and how service paths
 * are joined to it. The resolving cases run as a table of section texts, each reduced to a single
 * string that is either the normalized address, an error message or a marker for no endpoint. The
 * joining cases resolve one endpoint first and then pass paths through it, with errors shown as
 * their message in the same way.
 */
#include "account/account_endpoint.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kova::account {
namespace {

// Stands for a successful result without an endpoint, which is neither an address nor an error.
constexpr std::string_view kNotConfigured = "<not configured>";

// The settings object of all sections from a JSON text of the "account" section.
json::Value settings_with(std::string_view section) {
  // The section text must be valid JSON, since the parse result is dereferenced unchecked. It need
  // not be an object: the table also passes an array.
  json::Value settings = json::Value::object();
  settings.push("account", *json::parse(section));
  return settings;
}

// Folds the three outcomes into one string: the error is tested first, then the empty optional,
// and only then is the address read.
std::string resolved(std::string_view section) {
  auto endpoint = resolve_account_endpoint(settings_with(section));
  if (!endpoint) return endpoint.error().message;
  if (!*endpoint) return std::string(kNotConfigured);
  return (*endpoint)->serialized;
}

// Accepted addresses come back normalized: scheme and host in lower case, a default port dropped
// (443 for https, 80 for http), other ports kept, and a final slash added. Plain http needs both a
// loopback host and the JSON value true; the string "true" does not count.
TEST(AccountEndpoint, ResolvesOnlyBareHttpsOriginsAndLoopbackHttpWhenAllowed) {
  const std::string bad_origin(kEndpointNotHttpsOrigin);
  const std::string invalid(kEndpointInvalid);
  const struct {
    std::string section;
    std::string expected;
  } cases[] = {
      {R"({"endpoint": "https://service.kova.example/"})", "https://service.kova.example/"},
      {R"({"endpoint": "https://service.kova.example"})", "https://service.kova.example/"},
      {R"({"endpoint": "  https://service.kova.example/ \u3000"})", "https://service.kova.example/"},
      {R"({"endpoint": "HTTPS://Service.Kova.Example:443"})", "https://service.kova.example/"},
      {R"({"endpoint": "https://service.kova.example:8443"})", "https://service.kova.example:8443/"},
      {R"({"endpoint": "https://[0:0::1]:9/"})", "https://[::1]:9/"},
      {R"({"endpoint": ""})", std::string(kNotConfigured)},
      {R"({"endpoint": "   "})", std::string(kNotConfigured)},
      {R"({"endpoint": 5})", std::string(kNotConfigured)},
      {R"({})", std::string(kNotConfigured)},
      {R"([])", std::string(kNotConfigured)},
      {R"({"endpoint": "https://service.kova.example/x/"})", bad_origin},
      {R"({"endpoint": "https://service.kova.example/x"})", bad_origin},
      {R"({"endpoint": "https://service.kova.example/?"})", bad_origin},
      {R"({"endpoint": "https://service.kova.example/#"})", bad_origin},
      {R"({"endpoint": "https://u@service.kova.example/"})", bad_origin},
      {R"({"endpoint": "https://u:p@service.kova.example/"})", bad_origin},
      {R"({"endpoint": "ftp://service.kova.example/"})", bad_origin},
      {R"({"endpoint": "mailto:a@b"})", bad_origin},
      {R"({"endpoint": "service.kova.example"})", invalid},
      {R"({"endpoint": "https://"})", invalid},
      {R"({"endpoint": "https://bad host/"})", invalid},
      {R"({"endpoint": "https://service.kova.example:99999/"})", invalid},
      {R"({"endpoint": "https://服务.example/"})", invalid},
      {R"({"endpoint": "http://service.kova.example/", "allowInsecureLocalhost": true})", bad_origin},
      {R"({"endpoint": "http://localhost/"})", bad_origin},
      {R"({"endpoint": "http://localhost/", "allowInsecureLocalhost": "true"})", bad_origin},
      {R"({"endpoint": "http://localhost/", "allowInsecureLocalhost": true})", "http://localhost/"},
      {R"({"endpoint": "http://127.0.0.1:8080", "allowInsecureLocalhost": true})", "http://127.0.0.1:8080/"},
      {R"({"endpoint": "http://[::1]:8080/", "allowInsecureLocalhost": true})", "http://[::1]:8080/"},
      {R"({"endpoint": "http://LOCALHOST:80/", "allowInsecureLocalhost": true})", "http://localhost/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.section), c.expected) << c.section;
}

// Here the account key itself is absent, unlike the table's empty section. That too is a success
// with no value, not an error.
TEST(AccountEndpoint, NoAccountSectionIsNotConfigured) {
  auto endpoint = resolve_account_endpoint(json::Value::object());
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE(endpoint->has_value());
}

TEST(AccountEndpoint, JoinsServicePathsUnderTheOrigin) {
  auto endpoint = resolve_account_endpoint(settings_with(R"({"endpoint": "https://service.kova.example:8443"})"));
  ASSERT_TRUE(endpoint && *endpoint);
  const auto joined = [&](std::string_view path) {
    auto url = join_account_url(**endpoint, path);
    return url ? *url : url.error().message;
  };
  EXPECT_EQ(joined("api/v1/auth/login"), "https://service.kova.example:8443/api/v1/auth/login");
  EXPECT_EQ(joined("api/v1/power-plans/"), "https://service.kova.example:8443/api/v1/power-plans/");
  // The space in the query becomes %20, while the ? and & keep their meaning as separators.
  EXPECT_EQ(joined("api/v1/power-plans/?q=a b&sort=likes"),
            "https://service.kova.example:8443/api/v1/power-plans/?q=a%20b&sort=likes");
  // The ".." takes away "api" and the "." disappears, leaving /x/y.
  EXPECT_EQ(joined("api/../x/./y"), "https://service.kova.example:8443/x/y");
  // A path that starts with two slashes brings its own host: only the scheme is kept, and port
  // 8443 is gone.
  EXPECT_EQ(joined("//mirror.kova.example/a"), "https://mirror.kova.example/a");
  // A full URL is parsed by itself, and its port "bad" is not a number.
  EXPECT_EQ(joined("https://a:bad/"), std::string(kEndpointInvalid));
}

}  // namespace
}  // namespace kova::account

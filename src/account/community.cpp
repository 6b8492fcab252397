#include "account/community.h"

#include <optional>

#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/fixed_message.h"
#include "account/service_reply.h"
#include "account/session_step.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "storage/uuid.h"

namespace kova::account {
namespace {

constexpr std::string_view kCommunityNotSent = "无法连接社区服务。";
constexpr std::string_view kCommunityTooLarge = "社区响应过大。";
constexpr std::string_view kCommunityReadFailed = "社区响应读取失败。";
constexpr std::string_view kCommunityMalformed = "社区响应格式无效。";

struct CommunityCall {
  std::string method;
  std::string path;  // relative to the service address, query included
  std::optional<std::string> body;
};

// A query value in the form a form-encoded query carries it.
std::string query_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

std::string plan_path(std::string_view id) {
  return "api/v1/power-plans/" + storage::uuid_text(*storage::parse_uuid(id));
}

// The checked request as the service takes it.
CommunityCall community_call(const CommunityList& list) {
  return {"GET",
          "api/v1/power-plans?q=" + query_value(text::trim_unicode_space(list.query)) + "&sort=" + list.sort,
          std::nullopt};
}
CommunityCall community_call(const CommunityDetail& detail) { return {"GET", plan_path(detail.id), std::nullopt}; }
CommunityCall community_call(const CommunityShare& share) {
  json::Value body = json::Value::object({{"document", share.document},
                                          {"name", json::Value(std::string(text::trim_unicode_space(share.name)))},
                                          {"description", json::Value(share.description)}});
  return {"POST", "api/v1/power-plans/share", json::write_compact(body)};
}
CommunityCall community_call(const CommunityReaction& reaction) {
  json::Value body = json::Value::object({{"value", json::Value(std::int64_t{reaction.value})}});
  return {"POST", plan_path(reaction.id) + "/reaction", json::write_compact(body)};
}

Result<json::Value> read_community_reply(platform::HttpResponse& response) {
  if (auto announced = response.content_length(); announced && *announced > kCommunityReplyLimit)
    return fail_with(kCommunityTooLarge);
  auto body = read_limited_body(response, kCommunityReplyLimit);
  if (!body) return fail_with(kCommunityReadFailed);
  if (body->size() > kCommunityReplyLimit) return fail_with(kCommunityTooLarge);
  auto value = json::parse(*body);
  if (!value) return fail_with(kCommunityMalformed);
  const std::uint32_t status = response.status();
  if (status < 200 || status > 299) {
    if (auto message = read_service_error_message(*value)) return fail(std::move(*message));
    return fail("社区请求失败（HTTP " + std::to_string(status) + "）。");
  }
  return std::move(*value);
}

}  // namespace

Result<json::Value> power_plan_community(AccountApp& app, AccountState& state, const CommunityRequest& request) {
  // No command lock: a slow community reply must hold up neither sign-in, sign-out, the
  // status nor the heartbeat. The session is copied under its short lock, the request
  // sent without any, and the reply let through only while the same session stands.
  if (auto step = refresh_session_for_request(app, state, false); !step) return std::unexpected(step.error());
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) return fail_with(kCommunityUnconfigured);
  const std::optional<AccountSession> copy = state.session();
  if (!copy) return fail_with(kCommunitySignedOut);
  auto client = build_account_http_client(app.platform.http, app.ending, app.leaving);
  if (!client) return std::unexpected(client.error());
  if (auto checked = check_community_request(request); !checked) return std::unexpected(checked.error());
  CommunityCall call = std::visit([](const auto& r) { return community_call(r); }, request);
  auto url = join_account_url(**endpoint, call.path);
  if (!url) return std::unexpected(url.error());

  auto response =
      client->send(account_http_request(std::move(call.method), std::move(*url), std::move(call.body), &copy->access_token));
  if (!response) return fail_with(kCommunityNotSent);
  auto reply = read_community_reply(**response);
  if (!reply) return reply;
  const bool same = state.with_session([&](const std::optional<AccountSession>& s) {
    return s && s->access_token.same_as(copy->access_token.reveal()) && s->account == copy->account;
  });
  if (!same) return fail_with(kCommunityAccountChanged);
  return reply;
}

}  // namespace kova::account

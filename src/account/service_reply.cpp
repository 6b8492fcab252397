#include "account/service_reply.h"

#include <algorithm>
#include <array>
#include <vector>

#include "json/reader.h"

namespace kova::account {
namespace {

constexpr std::string_view kReadFailed = "账号服务响应读取失败。";
constexpr std::string_view kTooLarge = "账号服务响应过大。";
constexpr std::string_view kMalformed = "账号服务响应格式无效。";

bool in(std::uint32_t status, std::uint32_t low, std::uint32_t high) { return status >= low && status <= high; }

std::string_view label(std::string_view field) {
  if (field == "account" || field == "username") return "账号";
  if (field == "password" || field == "password1") return "密码";
  if (field == "password2" || field == "confirmPassword") return "确认密码";
  return field;
}

// The success body, or the failure of the reply.
ServiceResult<std::string> successful_body(platform::HttpResponse& response) {
  const std::uint32_t status = response.status();
  auto body = read_limited_body(response, kReplyBodyLimit);
  if (!body)
    return std::unexpected(AccountServiceError{std::string(kReadFailed), status == 401,
                                               in(status, 200, 299) || in(status, 500, 599)});
  if (body->size() > kReplyBodyLimit) return std::unexpected(AccountServiceError{std::string(kTooLarge)});
  if (in(status, 200, 299)) return std::move(*body);
  std::optional<std::string> message;
  if (auto value = json::parse(*body)) message = read_service_error_message(*value);
  if (!message) message = "账号服务请求失败（HTTP " + std::to_string(status) + "）。";
  return std::unexpected(
      AccountServiceError{std::move(*message), status == 401, in(status, 500, 599) || status == 408});
}

}  // namespace

std::optional<std::string> read_limited_body(platform::HttpResponse& response, std::size_t limit) {
  std::string body;
  std::array<char, 16 * 1024> piece{};
  while (body.size() <= limit) {
    const std::size_t wanted = std::min(piece.size(), limit + 1 - body.size());
    auto n = response.read(std::span<char>(piece.data(), wanted));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    body.append(piece.data(), *n);
  }
  return body;
}

std::optional<std::string> read_service_error_message(const json::Value& value) {
  const json::Value* error = value.as_object() ? value.find("error") : nullptr;
  if (!error) return std::nullopt;
  if (const std::string* text = error->as_string()) return *text;
  const json::Members* fields = error->as_object();
  if (!fields) return std::nullopt;
  std::vector<const json::Member*> sorted;
  for (const json::Member& m : *fields) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  std::string joined;
  bool any = false;
  for (const json::Member* field : sorted) {
    const json::Array* items = field->value.as_array();
    if (!items) continue;
    for (const json::Value& item : *items) {
      const json::Value* message = item.as_object() ? item.find("message") : nullptr;
      if (!message || !message->as_string()) continue;
      if (any) joined += "；";
      joined += std::string(label(field->key)) + "：" + *message->as_string();
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return joined;
}

std::optional<LoginResponse> decode_login_response(const json::Value& value) {
  const json::Members* members = value.as_object();
  if (!members) return std::nullopt;
  std::optional<SecretText> access, refresh;
  for (const json::Member& m : *members) {
    std::optional<SecretText>* slot = m.key == "accessToken" ? &access : m.key == "refreshToken" ? &refresh : nullptr;
    if (!slot) continue;  // other members (an expiry time...) are not ours
    if (*slot || !m.value.as_string()) return std::nullopt;
    *slot = SecretText(*m.value.as_string());
  }
  if (!access || !refresh) return std::nullopt;
  return LoginResponse{std::move(*access), std::move(*refresh)};
}

ServiceResult<json::Value> read_account_reply(platform::HttpResponse& response) {
  auto body = successful_body(response);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = json::parse(*body);
  if (!value) return std::unexpected(AccountServiceError{std::string(kMalformed)});
  return std::move(*value);
}

ServiceResult<LoginResponse> read_session_reply(platform::HttpResponse& response) {
  auto value = read_account_reply(response);
  if (!value) return std::unexpected(std::move(value.error()));
  auto login = decode_login_response(*value);
  if (!login) return std::unexpected(AccountServiceError{std::string(kMalformed)});
  return std::move(*login);
}

}  // namespace kova::account

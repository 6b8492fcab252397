#include "support/outside_services/auth_api.h"

#include <random>

#include "json/json.h"
#include "support/outside_services/service_state.h"

namespace kova::outside {
using json::Value;

const std::string* text(const Value& object, std::string_view key) {
  const Value* v = object.as_object() ? object.find(key) : nullptr;
  return v ? v->as_string() : nullptr;
}

AuthAnswer error_answer(int status, std::string_view message) {
  return {status, json::write_compact(Value::object({{"error", Value(std::string(message))}}))};
}

namespace {

std::string new_token(std::string_view prefix) {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device random;
  std::string token(prefix);
  for (int i = 0; i < 32; ++i) token += digits[random() % 16];
  return token;
}

// Rebuilds `object` with `key` set to `value`.
Value with_member(const Value& object, std::string_view key, Value value) {
  Value out = Value::object();
  bool set = false;
  for (const json::Member& m : *object.as_object()) {
    if (m.key == key) {
      out.push(m.key, value);
      set = true;
    } else {
      out.push(m.key, m.value);
    }
  }
  if (!set) out.push(std::string(key), std::move(value));
  return out;
}

Value accounts_of(const ServiceState& s) {
  const Value* accounts = s.auth.find("accounts");
  return accounts && accounts->as_object() ? *accounts : Value::object();
}
Value sessions_of(const ServiceState& s) {
  const Value* sessions = s.auth.find("sessions");
  return sessions && sessions->as_array() ? *sessions : Value::array();
}

bool live(const Value& session) { return session.find("live") && session.find("live")->as_bool() == true; }
bool access_alive(const Value& session) {
  return live(session) && !(session.find("access_expired") && session.find("access_expired")->as_bool() == true);
}

std::string bearer_token(const std::string& authorization) {
  constexpr std::string_view prefix = "Bearer ";
  return authorization.starts_with(prefix) ? authorization.substr(prefix.size()) : std::string();
}

AuthAnswer login(ServiceState& s, const Value& body) {
  static constexpr std::string_view members[] = {"account",      "password",
                                                 "deviceId",     "legacyDeviceId",
                                                 "deviceIdentityVersion", "clientInstance"};
  if (!body.as_object() || body.as_object()->size() != std::size(members)) return error_answer(400, "请求格式无效");
  for (std::string_view m : members)
    if (!text(body, m)) return error_answer(400, "请求格式无效");
  if (*text(body, "deviceIdentityVersion") != "2") return error_answer(400, "请求格式无效");
  const Value accounts = accounts_of(s);
  const Value* password = accounts.find(*text(body, "account"));
  if (!password || !password->as_string() || *password->as_string() != *text(body, "password"))
    return error_answer(401, "账号或密码错误。");
  const std::string access = new_token("kova-at-"), refresh = new_token("kova-rt-");
  Value sessions = sessions_of(s);
  sessions.push_back(Value::object({{"account", Value(*text(body, "account"))},
                                    {"live", Value(true)},
                                    {"access_token", Value(access)},
                                    {"refresh_token", Value(refresh)},
                                    {"device_id", Value(*text(body, "deviceId"))},
                                    {"legacy_device_id", Value(*text(body, "legacyDeviceId"))},
                                    {"client_instance", Value(*text(body, "clientInstance"))}}));
  s.auth = with_member(s.auth, "sessions", std::move(sessions));
  return {200, json::write_compact(Value::object({{"accessToken", Value(access)},
                                                  {"refreshToken", Value(refresh)},
                                                  {"expiresIn", Value(std::uint64_t{3600})}}))};
}

AuthAnswer refresh(ServiceState& s, const Value& body) {
  const std::string* token = text(body, "refreshToken");
  if (!token) return error_answer(400, "请求格式无效");
  json::Array sessions;
  std::optional<AuthAnswer> answer;
  const Value all = sessions_of(s);
  for (const Value& session : *all.as_array()) {
    if (!answer && live(session) && *text(session, "refresh_token") == *token) {
      const std::string access = new_token("kova-at-"), renewed = new_token("kova-rt-");
      Value changed = with_member(with_member(session, "access_token", Value(access)), "refresh_token", Value(renewed));
      sessions.push_back(with_member(changed, "access_expired", Value(false)));
      answer = AuthAnswer{200, json::write_compact(Value::object({{"accessToken", Value(access)},
                                                                  {"refreshToken", Value(renewed)},
                                                                  {"expiresIn", Value(std::uint64_t{3600})}}))};
    } else {
      sessions.push_back(session);
    }
  }
  s.auth = with_member(s.auth, "sessions", Value(std::move(sessions)));
  return answer.value_or(error_answer(401, "登录已失效，请重新登录。"));
}

// The live session the access token opens; `end` ends it.
AuthAnswer with_access(ServiceState& s, const std::string& authorization, bool end) {
  const std::string token = bearer_token(authorization);
  json::Array sessions;
  std::optional<AuthAnswer> answer;
  const Value all = sessions_of(s);
  for (const Value& session : *all.as_array()) {
    if (!answer && !token.empty() && access_alive(session) && *text(session, "access_token") == token) {
      answer = AuthAnswer{200, json::write_compact(Value::object(
                                   {{"ok", Value(true)}, {"account", Value(*text(session, "account"))}}))};
      sessions.push_back(end ? with_member(session, "live", Value(false)) : session);
    } else {
      sessions.push_back(session);
    }
  }
  s.auth = with_member(s.auth, "sessions", Value(std::move(sessions)));
  return answer.value_or(error_answer(401, "登录已失效，请重新登录。"));
}

AuthAnswer register_account(ServiceState& s, const Value& body) {
  const std::string* account = text(body, "account");
  const std::string* password = text(body, "password");
  if (!account || !password || !text(body, "confirmPassword")) return error_answer(400, "请求格式无效");
  Value accounts = accounts_of(s);
  if (accounts.find(*account))
    return {409, R"({"error":{"account":[{"message":"账号已存在"}]}})"};
  accounts.push(*account, Value(*password));
  s.auth = with_member(s.auth, "accounts", std::move(accounts));
  return {201, R"({"ok":true})"};
}

// Every session of `account` changed by `change`.
void change_sessions(ServiceState& s, const std::string& account, const std::function<Value(const Value&)>& change) {
  json::Array sessions;
  const Value all = sessions_of(s);
  for (const Value& session : *all.as_array())
    sessions.push_back(*text(session, "account") == account ? change(session) : session);
  s.auth = with_member(s.auth, "sessions", Value(std::move(sessions)));
}

}  // namespace

std::optional<std::string> account_of_access(const ServiceState& s, const std::string& authorization) {
  const std::string token = bearer_token(authorization);
  if (token.empty()) return std::nullopt;
  const Value all = sessions_of(s);
  for (const Value& session : *all.as_array())
    if (access_alive(session) && *text(session, "access_token") == token) return *text(session, "account");
  return std::nullopt;
}

std::optional<AuthAnswer> answer_auth(const std::string& folder, const std::string& method, const std::string& path,
                                      const std::string& authorization, const std::string& body) {
  constexpr std::string_view base = "/api/v1/auth/";
  if (!path.starts_with(base)) return std::nullopt;
  const std::string name = path.substr(base.size());
  const Value parsed = json::parse(body).value_or(Value());
  std::optional<AuthAnswer> answer;
  static_cast<void>(with_service_state(folder, [&](ServiceState& s) {
    if (method == "POST" && name == "login") answer = login(s, parsed);
    else if (method == "POST" && name == "refresh") answer = refresh(s, parsed);
    else if (method == "POST" && name == "logout") answer = with_access(s, authorization, true);
    else if (method == "POST" && name == "register") answer = register_account(s, parsed);
    else if ((method == "POST" && name == "heartbeat") || (method == "GET" && name == "session"))
      answer = with_access(s, authorization, false);
  }));
  return answer;
}

Result<Value> run_account_control(const std::string& folder, const Value& request) {
  Result<Value> answer = Value::object({{"done", Value(true)}});
  auto kept = with_service_state(folder, [&](ServiceState& s) {
    if (const Value* create = request.find("create")) {
      const std::string* account = text(*create, "account");
      const std::string* password = text(*create, "password");
      if (!account || !password) {
        answer = fail("create needs \"account\" and \"password\"");
        return;
      }
      Value accounts = accounts_of(s);
      s.auth = with_member(s.auth, "accounts", with_member(accounts, *account, Value(*password)));
    } else if (const std::string* expire = text(request, "expire_access")) {
      change_sessions(s, *expire, [](const Value& v) { return with_member(v, "access_expired", Value(true)); });
    } else if (const std::string* revoke = text(request, "revoke")) {
      change_sessions(s, *revoke, [](const Value& v) { return with_member(v, "live", Value(false)); });
    } else {
      answer = fail("account needs \"create\", \"expire_access\" or \"revoke\"");
    }
  });
  if (!kept) return std::unexpected(kept.error());
  return answer;
}

Result<Value> list_sessions(const std::string& folder) {
  Value sessions;
  auto kept = with_service_state(folder, [&](ServiceState& s) {
    json::Array out;
    const Value all = sessions_of(s);
  for (const Value& session : *all.as_array()) {
      Value shown = Value::object();
      for (const json::Member& m : *session.as_object())
        if (m.key != "access_expired") shown.push(m.key, m.value);
      out.push_back(std::move(shown));
    }
    sessions = Value(std::move(out));
  });
  if (!kept) return std::unexpected(kept.error());
  return Value::object({{"sessions", std::move(sessions)}});
}

}  // namespace kova::outside

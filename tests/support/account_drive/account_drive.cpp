#include "support/account_drive/account_drive.h"

#include <variant>

#include "account/saved_credentials.h"
#include "account/account_endpoint.h"
#include "account/account_dispatcher.h"
#include "account/account_http.h"
#include "account/account_request.h"
#include "account/account_state.h"
#include "account/community_request.h"
#include "account/device_identity.h"
#include "account/service_reply.h"
#include "account/session_step.h"
#include "config/app_context.h"
#include "json/json.h"
#include "storage/base64.h"

namespace kova::testing {
namespace {

using json::Value;
using account::AccountServiceError;

// A step's outcome before it is written: a value or a service error.
using Outcome = std::expected<Value, AccountServiceError>;

Outcome refused(std::string message) { return std::unexpected(AccountServiceError{std::move(message)}); }

Value answer_of(Outcome outcome) {
  if (outcome) return Value::object({{"value", std::move(*outcome)}});
  Value error = Value::object();
  error.push("message", Value(outcome.error().message));
  error.push("unauthorized", Value(outcome.error().unauthorized));
  error.push("retryable", Value(outcome.error().retryable));
  return Value::object({{"error", std::move(error)}});
}

// The component settings with the step's account section in place of the shipped one.
Value settings_for(const Value& step) {
  Value settings = config::build_app_record().component_settings;
  if (const Value* section = step.find("account")) {
    Value replaced = Value::object();
    for (const json::Member& m : *settings.as_object())
      if (m.key != "account") replaced.push(m.key, m.value);
    replaced.push("account", *section);
    return replaced;
  }
  return settings;
}

std::expected<account::AccountEndpoint, AccountServiceError> configured_endpoint(const Value& step) {
  auto endpoint = account::resolve_account_endpoint(settings_for(step));
  if (!endpoint) return std::unexpected(AccountServiceError{endpoint.error().message});
  if (!*endpoint) return std::unexpected(AccountServiceError{"账号服务未配置。"});
  return std::move(**endpoint);
}

const std::string* text_member(const Value& step, std::string_view key) {
  const Value* v = step.find(key);
  return v ? v->as_string() : nullptr;
}

Outcome request(AccountDrive& drive, const Value& step) {
  auto endpoint = configured_endpoint(step);
  if (!endpoint) return std::unexpected(endpoint.error());
  const std::string* method = text_member(step, "method");
  const std::string* path = text_member(step, "path");
  const std::string* reader = text_member(step, "reader");
  if (!method || !path || !reader || (*reader != "account" && *reader != "session"))
    return refused("request needs \"method\", \"path\" and \"reader\" (\"account\" or \"session\")");
  auto url = account::join_account_url(*endpoint, *path);
  if (!url) return refused(url.error().message);
  std::optional<std::string> body;
  if (const Value* given = step.find("body")) body = json::write_compact(*given);
  std::optional<account::SecretText> bearer;
  if (const std::string* token = text_member(step, "bearer")) bearer = account::SecretText(*token);
  auto client = account::build_account_http_client(drive.platform.http);
  if (!client) return refused(client.error().message);
  auto response = client->send(account::account_http_request(*method, *url, body, bearer ? &*bearer : nullptr));
  if (!response) return refused("无法连接账号服务。(" + response.error().code + ")");
  if (*reader == "account") return account::read_account_reply(**response);
  auto session = account::read_session_reply(**response);
  if (!session) return std::unexpected(session.error());
  return Value::object({{"accessToken", Value(std::string(session->access_token.reveal()))},
                        {"refreshToken", Value(std::string(session->refresh_token.reveal()))}});
}

template <class Union>
Outcome action_read(const Result<Union>& read) {
  if (!read) return refused(read.error().message);
  return Value::object({{"action", std::visit([](const auto& r) { return Value(std::string(r.json_tag)); }, *read)}});
}

Outcome run_step(AccountDrive& drive, const Value& step) {
  const std::string* op = text_member(step, "op");
  if (!op) return refused("a step needs an \"op\"");
  if (*op == "resolve_account_endpoint") {
    auto endpoint = account::resolve_account_endpoint(settings_for(step));
    if (!endpoint) return refused(endpoint.error().message);
    return *endpoint ? Value((*endpoint)->serialized) : Value();
  }
  if (*op == "join_account_url") {
    auto endpoint = configured_endpoint(step);
    if (!endpoint) return std::unexpected(endpoint.error());
    const std::string* path = text_member(step, "path");
    if (!path) return refused("join_account_url needs \"path\"");
    auto url = account::join_account_url(*endpoint, *path);
    if (!url) return refused(url.error().message);
    return Value(*url);
  }
  if (*op == "request") return request(drive, step);
  if (*op == "read_service_error_message") {
    const Value* value = step.find("value");
    if (!value) return refused("read_service_error_message needs \"value\"");
    auto message = account::read_service_error_message(*value);
    return message ? Value(*message) : Value();
  }
  if (*op == "build_device_identity") {
    auto identity = account::build_device_identity(drive.platform);
    if (!identity) return refused(identity.error().message);
    return Value::object({{"deviceId", Value(identity->device_id)}, {"legacyDeviceId", Value(identity->legacy_device_id)}});
  }
  if (*op == "read_smbios_device_id") {
    const std::string* text = text_member(step, "base64");
    const auto bytes = text ? storage::base64_decode(*text) : std::nullopt;
    if (!bytes) return refused("read_smbios_device_id needs \"base64\"");
    auto id = account::read_smbios_device_id(*bytes, drive.platform.network_interfaces);
    if (!id) return refused(id.error().message);
    return Value(*id);
  }
  if (*op == "new_account_state")
    return Value::object({{"client_instance", Value(account::new_account_state(drive.platform.random)->client_instance)}});
  if (*op == "serialize_account_session_state") {
    const Value* configured = step.find("configured");
    if (!configured || !configured->as_bool()) return refused("serialize_account_session_state needs \"configured\"");
    std::optional<account::AccountSession> session;
    if (const std::string* name = text_member(step, "account")) session = account::AccountSession{*name, {}, {}};
    const std::string* message = text_member(step, "message");
    return account::account_status_json(
        account::serialize_account_session_state(*configured->as_bool(), session, message ? *message : ""));
  }
  if (*op == "deserialize_account_request" || *op == "deserialize_community_request") {
    const Value* args = step.find("args");
    if (!args) return refused(*op + " needs \"args\"");
    if (*op == "deserialize_account_request") return action_read(account::deserialize_account_request(*args));
    return action_read(account::deserialize_community_request(*args));
  }
  if (*op == "check_community_request") {
    const Value* request = step.find("request");
    if (!request) return refused("check_community_request needs \"request\"");
    auto read = account::deserialize_community_request(Value::object({{"request", *request}}));
    if (!read) return refused(read.error().message);
    auto checked = account::check_community_request(*read);
    if (!checked) return refused(checked.error().message);
    return Value();
  }
  if (*op == "save_credentials") {
    const std::string* account = text_member(step, "account");
    const std::string* password = text_member(step, "password");
    if (!account || !password) return refused("save_credentials needs \"account\" and \"password\"");
    auto saved = account::save_credentials(
        drive.platform, account::StoredCredentials{*account, account::SecretText(*password),
                                                   "https://service.kova.example/", true, false});
    if (!saved) return refused(saved.error().message);
    return Value();
  }
  if (*op == "login" || *op == "login_then_session_step") {
    // A run of its own: it signs in (remembering the password when asked), for the
    // second op then confirms (and, refused, renews) the session as a request would,
    // and ends without releasing it.
    // "user", not "account": that member is the configuration's account section.
    const std::string* account = text_member(step, "user");
    const std::string* password = text_member(step, "password");
    if (!account || !password) return refused(*op + " needs \"user\" and \"password\"");
    const Value* remember = step.find("remember_password");
    account::AccountApp app{drive.platform, settings_for(step), {}};
    auto state = account::new_account_state(drive.platform.random);
    auto login = account::handle_account_request(
        app, *state,
        account::LoginRequest{*account, account::SecretText(*password), remember && remember->as_bool() == true, false});
    if (!login) return refused(login.error().message);
    if (*op == "login") return Value();
    auto stepped = account::refresh_session_for_request(app, *state, true);
    if (!stepped) return refused(stepped.error().message);
    return Value();
  }
  if (*op == "sim") {
    const Value* control = step.find("request");
    if (!control) return refused("sim needs \"request\"");
    auto answer = json::parse(drive.control(json::write_compact(*control)));
    if (!answer) return refused(answer.error().message);
    return std::move(*answer);
  }
  return refused("unknown op \"" + *op + "\"");
}

}  // namespace

Result<Value> run_account_script(AccountDrive& drive, const Value& script) {
  const json::Array* steps = script.as_array();
  if (!steps) return fail("the script must be an array of steps");
  Value answers = Value::array({});
  for (const Value& step : *steps) {
    const std::string* op = step.is_object() ? text_member(step, "op") : nullptr;
    if (!op) return fail("every step is an object with an \"op\"");
    answers.push_back(answer_of(run_step(drive, step)));
  }
  return answers;
}

}  // namespace kova::testing

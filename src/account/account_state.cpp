#include "account/account_state.h"

#include "storage/uuid.h"

namespace kova::account {

std::optional<AccountSession> AccountState::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

void AccountState::set_session(std::optional<AccountSession> session) {
  std::lock_guard lock(session_mutex_);
  session_ = std::move(session);
  ended_by_service_ = false;
}

std::optional<AccountSession> AccountState::take_session() {
  std::lock_guard lock(session_mutex_);
  std::optional<AccountSession> taken = std::move(session_);
  session_.reset();
  ended_by_service_ = false;
  return taken;
}

bool AccountState::session_ended_by_service() const {
  std::lock_guard lock(session_mutex_);
  return ended_by_service_ && !session_;
}

std::unique_ptr<AccountState> new_account_state(platform::Random& random) {
  auto state = std::make_unique<AccountState>();
  state->client_instance = storage::new_uuid_v4(random);
  return state;
}

AccountStatus serialize_account_session_state(bool configured, const std::optional<AccountSession>& session,
                                              std::string message) {
  AccountStatus status;
  status.configured = configured;
  status.authenticated = session.has_value();
  status.phase = session ? "authenticated" : configured ? "signed_out" : "unconfigured";
  if (session) status.account = session->account;
  status.message = std::move(message);
  return status;
}

json::Value account_status_json(const AccountStatus& status) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
  };
  json::Value out = json::Value::object();
  out.push("phase", json::Value(status.phase));
  out.push("configured", json::Value(status.configured));
  out.push("authenticated", json::Value(status.authenticated));
  out.push("account", text_or_null(status.account));
  out.push("rememberPassword", json::Value(status.remember_password));
  out.push("autoLogin", json::Value(status.auto_login));
  out.push("savedAccount", text_or_null(status.saved_account));
  out.push("hasSavedPassword", json::Value(status.has_saved_password));
  out.push("message", json::Value(status.message));
  return out;
}

void AccountState::drop_session_if_token(std::string_view token) {
  std::lock_guard lock(session_mutex_);
  if (!session_ || !session_->access_token.same_as(token)) return;
  session_.reset();
  ended_by_service_ = true;
}

void AccountState::replace_session_tokens(std::string_view access_token, const SecretText& new_access,
                                          const SecretText& new_refresh) {
  std::lock_guard lock(session_mutex_);
  if (!session_ || !session_->access_token.same_as(access_token)) return;
  session_->access_token = new_access;
  session_->refresh_token = new_refresh;
}

void clear_session_if_token_matches(AccountState& state, std::string_view token) {
  // Compared under the short lock: a login that replaced the session after the caller
  // copied its token is never undone.
  state.drop_session_if_token(token);
}

}  // namespace kova::account

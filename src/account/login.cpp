#include "account/login.h"

#include "account/fixed_message.h"
#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/device_identity.h"
#include "account/login_intent.h"
#include "account/pending_release.h"
#include "account/protected_file.h"
#include "account/saved_credentials.h"
#include "account/service_reply.h"
#include "account/session_release.h"
#include "core/text.h"

namespace kova::account {
namespace {

constexpr std::string_view kLoginExiting = "工具正在退出，请稍后重新启动。";
constexpr std::string_view kLoginUnconfigured = "账号服务尚未配置，当前版本不能登录。";
constexpr std::string_view kLoginDone = "登录成功。";


// A record that can never be released (another address, unreadable, invalid) would
// lock every later login out; the new session's record replaces it instead.
bool never_releasable(const Error& error) {
  const std::string& m = error.message;
  return m == kReleaseAddressChanged || m == kReleaseRenewalUnknown || m == kLoginResultUnknown ||
         m == kSavedUndecryptable || m == kSavedInvalid || m == kSavedTooLarge || m == kBlobTooLarge;
}

std::string login_body(const std::string& account, const SecretText& password, const DeviceIdentity& identity,
                       const std::string& client_instance) {
  std::string body = "{\"account\":";
  append_json_string(body, account);
  body += ",\"password\":";
  append_json_string(body, password.reveal());
  append_device_members(body, identity, client_instance);
  return body;
}

// The password the login sends: the typed one, or the saved one for the same account
// and service with remembering on (else it stays empty).
Result<SecretText> chosen_password(AccountApp& app, const LoginInput& input, const std::string& account,
                                   const AccountEndpoint& endpoint) {
  if (!input.password.empty()) return input.password;
  auto saved = load_saved_credentials(app.platform);
  if (!saved) return std::unexpected(saved.error());
  if (*saved && (*saved)->remember_password && (*saved)->account == account &&
      (*saved)->endpoint == endpoint.serialized)
    return (*saved)->password;
  return SecretText();
}

}  // namespace

void append_device_members(std::string& body, const DeviceIdentity& identity, std::string_view client_instance) {
  body += ",\"deviceId\":";
  append_json_string(body, identity.device_id);
  body += ",\"legacyDeviceId\":";
  append_json_string(body, identity.legacy_device_id);
  body += ",\"deviceIdentityVersion\":\"2\",\"clientInstance\":";
  append_json_string(body, client_instance);
  body += '}';
}

std::string trimmed_account(std::string_view account) { return std::string(text::trim_unicode_space(account)); }

Result<void> end_current_session(AccountApp& app, AccountState& state) {
  const std::optional<AccountSession> session = state.session();
  if (!session) return {};
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) {
    state.set_session(std::nullopt);
    return {};
  }
  PendingRelease record = build_pending_release(state, **endpoint, session->access_token, session->refresh_token);
  if (auto saved = save_pending_release_record(app.platform, record); !saved) return saved;
  if (release_pending_session(app, record, false)) {
    state.set_session(std::nullopt);
    return {};
  }
  // The tokens may have been renewed during the attempt: the session keeps them.
  state.replace_session_tokens(session->access_token.reveal(), record.access_token, record.refresh_token);
  return fail_with(kLogoutUnconfirmed);
}

Result<AccountStatus> login_account(AccountApp& app, AccountState& state, const LoginInput& input) {
  std::lock_guard sessions(state.session_lock);
  if (state.exiting) return fail_with(kLoginExiting);
  auto endpoint_or = resolve_account_endpoint(app.settings);
  if (!endpoint_or) return std::unexpected(endpoint_or.error());
  if (!*endpoint_or) return fail_with(kLoginUnconfigured);
  const AccountEndpoint& endpoint = **endpoint_or;

  const std::string account = trimmed_account(input.account);
  auto password = chosen_password(app, input, account, endpoint);
  if (!password) return std::unexpected(password.error());
  if (account.empty() || input.account.size() > kAccountNameLimit || password->empty() ||
      password->reveal().size() > kPasswordLimit)
    return fail_with(kFormatInvalid);

  // A session this run holds is left alone here: it stays in force until the service
  // has accepted the new login, so a mistyped password or an unreachable service
  // never signs the user out.
  if (auto settled = update_pending_release_record(app, state); !settled && !never_releasable(settled.error()))
    return std::unexpected(settled.error());

  auto client = build_account_http_client(app.platform.http, app.ending, app.leaving);
  if (!client) return std::unexpected(client.error());
  auto identity = build_device_identity(app.platform);
  if (!identity) return std::unexpected(identity.error());
  auto url = join_account_url(endpoint, "api/v1/auth/login");
  if (!url) return std::unexpected(url.error());
  std::string body = login_body(account, *password, *identity, state.client_instance);
  auto intent = record_login_intent(app, state, endpoint);
  if (!intent) return std::unexpected(intent.error());
  auto response = client->send(account_http_request("POST", std::move(*url), std::move(body), nullptr));
  if (!response) {
    withdraw_login_intent(app, std::move(*intent));
    return fail_with(kServiceUnreachable);
  }
  auto reply = read_session_reply(**response);
  if (!reply) {
    withdraw_login_intent(app, std::move(*intent));
    return fail(reply.error().message);
  }

  PendingRelease record = build_pending_release(state, endpoint, reply->access_token, reply->refresh_token);
  // The session this login replaces is kept for release before the new record takes
  // the place of the one that names it.
  Result<void> kept = keep_replaced_release(app, *intent);
  if (kept) kept = save_pending_release_record(app.platform, record);
  if (kept) {
    if (input.remember_password || input.auto_login)
      kept = save_credentials(app.platform, StoredCredentials{account, *password, endpoint.serialized, true,
                                                              input.auto_login});
    else
      kept = clear_saved_credentials(app.platform);
  }
  if (!kept) {
    // The service accepted a session nobody will use: it is ended at once. Ended, the
    // record names what it named before the login; else it is left for the next start.
    if (release_pending_session(app, record, false)) withdraw_login_intent(app, std::move(*intent));
    return std::unexpected(kept.error());
  }

  AccountSession session{account, std::move(reply->access_token), std::move(reply->refresh_token),
                         app.platform.clock.monotonic_ns()};
  AccountStatus status = state.with_session_replaced(std::move(session), [](const AccountSession& s) {
    return serialize_account_session_state(true, s, std::string(kLoginDone));
  });
  return load_remembered_login(app, std::move(status));
}

}  // namespace kova::account

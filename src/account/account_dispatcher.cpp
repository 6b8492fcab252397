#include "account/account_dispatcher.h"

#include "account/fixed_message.h"
#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/device_identity.h"
#include "account/login.h"
#include "account/login_intent.h"
#include "account/protected_file.h"
#include "account/saved_credentials.h"
#include "account/service_reply.h"
#include "account/session_release.h"
#include "core/text.h"

namespace kova::account {
namespace {

constexpr std::string_view kStatusUnconfigured = "账号服务尚未配置。";
constexpr std::string_view kStatusRead = "账号状态已读取。";
constexpr std::string_view kSessionEnded = "登录已失效：账号服务已结束此次会话，请重新登录。";
constexpr std::string_view kCleanupPendingPrefix = "上次会话尚未清理完成：";
constexpr std::string_view kCleanupPendingSuffix = " 请点击登录重试。";
constexpr std::string_view kRegisterUnconfigured = "账号服务尚未配置，当前版本不能注册。";
constexpr std::string_view kPasswordsDiffer = "两次输入的密码不一致。";
constexpr std::string_view kPasswordTooShort = "密码长度不能少于 6 位。";
constexpr std::string_view kRegistered = "注册成功，请登录账号。";
constexpr std::string_view kLoggedOut = "已退出账号。";
constexpr std::string_view kHostStopUnfinished = "组件退出任务未完成，账号尚未退出。";
constexpr std::size_t kPasswordMinimumChars = 6;


class Requests {
 public:
  Requests(AccountApp& app, AccountState& state) : app_(app), state_(state) {}

  Result<AccountStatus> operator()(const StatusRequest&) {
    auto endpoint = resolve_account_endpoint(app_.settings);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (!*endpoint) return current_view(false, kStatusUnconfigured);
    {
      std::lock_guard sessions(state_.session_lock);
      if (auto settled = update_pending_release_record(app_, state_); !settled) {
        if (state_.session()) return std::unexpected(settled.error());
        AccountStatus view = serialize_account_session_state(
            true, std::nullopt,
            std::string(kCleanupPendingPrefix) + settled.error().message + std::string(kCleanupPendingSuffix));
        view.phase = "cleanup_pending";
        return load_remembered_login(app_, std::move(view));
      }
    }
    if (!state_.session() && !state_.auto_login_done.exchange(true)) {
      if (auto logged_in = automatic_login()) return std::move(*logged_in);
    }
    return current_view(true, state_.session_ended_by_service() ? kSessionEnded : kStatusRead);
  }

  Result<AccountStatus> operator()(const LoginRequest& request) {
    state_.auto_login_done = true;
    return login_account(app_, state_,
                         LoginInput{request.account, request.password, request.remember_password, request.auto_login});
  }

  Result<AccountStatus> operator()(const RegisterRequest& request) {
    auto endpoint = resolve_account_endpoint(app_.settings);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (!*endpoint) return fail_with(kRegisterUnconfigured);
    const std::string_view password = request.password.reveal();
    if (password != request.confirm_password.reveal()) return fail_with(kPasswordsDiffer);
    // The login's limit on the name holds here too, so every registered name can log in.
    const std::string account = trimmed_account(request.account);
    if (account.empty() || request.account.size() > kAccountNameLimit || password.empty() ||
        password.size() > kPasswordLimit)
      return fail_with(kFormatInvalid);
    if (text::count_chars(password) < kPasswordMinimumChars) return fail_with(kPasswordTooShort);
    auto client = build_account_http_client(app_.platform.http, app_.ending, app_.leaving);
    if (!client) return std::unexpected(client.error());
    auto url = join_account_url(**endpoint, "api/v1/auth/register");
    if (!url) return std::unexpected(url.error());
    auto identity = build_device_identity(app_.platform);
    if (!identity) return std::unexpected(identity.error());
    std::string body = "{\"account\":";
    append_json_string(body, account);
    body += ",\"password\":";
    append_json_string(body, password);
    body += ",\"confirmPassword\":";
    append_json_string(body, request.confirm_password.reveal());
    append_device_members(body, *identity, state_.client_instance);
    auto response = client->send(account_http_request("POST", std::move(*url), std::move(body), nullptr));
    if (!response) return fail_with(kServiceUnreachable);
    if (auto reply = read_account_reply(**response); !reply) return fail(reply.error().message);
    return current_view_after_resolving(kRegistered);
  }

  Result<AccountStatus> operator()(const LogoutRequest&) {
    std::lock_guard sessions(state_.session_lock);
    if (app_.stop_live_player_host) {
      Result<void> stopped = fail_with(kHostStopUnfinished);
      try {
        stopped = app_.stop_live_player_host();
      } catch (...) {
        return fail_with(kHostStopUnfinished);
      }
      if (!stopped) return std::unexpected(stopped.error());
    }
    state_.auto_login_done = true;
    const bool had_session = state_.session().has_value();
    auto endpoint = resolve_account_endpoint(app_.settings);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (!had_session || !*endpoint) {
      if (auto settled = update_pending_release_record(app_, state_); !settled) {
        // A login whose answer never arrived left nothing this program can release:
        // signing out forgets it.
        if (settled.error().message != kLoginResultUnknown) return std::unexpected(settled.error());
        if (auto forgotten = remove_pending_release_record(app_.platform); !forgotten)
          return std::unexpected(forgotten.error());
      }
      state_.set_session(std::nullopt);
    } else if (auto ended = end_current_session(app_, state_); !ended) {
      return std::unexpected(ended.error());
    }
    return current_view_after_resolving(kLoggedOut, /*without_session=*/true);
  }

 private:
  // The status's one automatic login per run; nullopt when it does not apply.
  std::optional<Result<AccountStatus>> automatic_login() {
    auto saved = load_saved_credentials(app_.platform);
    if (!saved || !*saved || !(*saved)->auto_login || !(*saved)->remember_password) return std::nullopt;
    auto endpoint = resolve_account_endpoint(app_.settings);
    if (!endpoint) return Result<AccountStatus>(std::unexpected(endpoint.error()));
    if (!*endpoint || (**endpoint).serialized != (*saved)->endpoint) return std::nullopt;
    auto logged_in = login_account(app_, state_, LoginInput{(*saved)->account, (*saved)->password, true, true});
    if (logged_in) return logged_in;
    // A failed automatic login is no failure of the status.
    return Result<AccountStatus>(
        load_remembered_login(app_, serialize_account_session_state(true, std::nullopt, logged_in.error().message)));
  }

  Result<AccountStatus> current_view(bool configured, std::string_view message) {
    AccountStatus view = state_.with_session([&](const std::optional<AccountSession>& session) {
      return serialize_account_session_state(configured, session, std::string(message));
    });
    return load_remembered_login(app_, std::move(view));
  }

  Result<AccountStatus> current_view_after_resolving(std::string_view message, bool without_session = false) {
    auto endpoint = resolve_account_endpoint(app_.settings);
    const bool configured = endpoint && *endpoint;
    if (without_session)
      return load_remembered_login(app_, serialize_account_session_state(configured, std::nullopt, std::string(message)));
    return current_view(configured, message);
  }

  AccountApp& app_;
  AccountState& state_;
};

}  // namespace

Result<AccountStatus> handle_account_request(AccountApp& app, AccountState& state, const AccountRequest& request) {
  std::lock_guard commands(state.command_lock);
  if (state.exiting) return fail_with(kAccountExiting);
  auto status = std::visit(Requests(app, state), request);
  // A request the exit cut short failed because of the exit, not the service.
  if (!status && state.leaving->cancelled()) return fail_with(kAccountExiting);
  return status;
}

}  // namespace kova::account

#include "account/session_step.h"

#include <mutex>
#include <optional>

#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/fixed_message.h"
#include "account/login.h"
#include "account/pending_release.h"
#include "account/service_reply.h"

namespace kova::account {
namespace {

bool fresh(const AccountSession& session, std::uint64_t now_ns) {
  if (!session.confirmed_at_ns || now_ns < *session.confirmed_at_ns) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(now_ns - *session.confirmed_at_ns)) <
         kConfirmationFresh;
}

// One confirmation of `access` at the service: 2xx JSON accepts, 401 refuses.
ServiceResult<void> confirm(AccountHttpClient& client, const AccountEndpoint& endpoint, const SecretText& access) {
  auto url = join_account_url(endpoint, "api/v1/auth/session");
  if (!url) return std::unexpected(AccountServiceError{url.error().message});
  auto response = client.send(account_http_request("GET", std::move(*url), std::nullopt, &access));
  if (!response) return std::unexpected(AccountServiceError{std::string(kServiceUnreachable)});
  auto reply = read_account_reply(**response);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

std::unexpected<Error> refused(const AccountServiceError& error) { return fail(error.message); }

// Renewed tokens the record missed are written now, before anything else.
Result<void> rewrite_stale_record(AccountApp& app, AccountState& state) {
  const std::optional<AccountSession> session = state.session();
  if (!session || !session->record_stale) return {};
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) return {};
  PendingRelease record = build_pending_release(state, **endpoint, session->access_token, session->refresh_token);
  if (auto saved = save_pending_release_record(app.platform, record); !saved) return saved;
  state.change_session([&](std::optional<AccountSession>& s) {
    if (s && s->access_token.same_as(session->access_token.reveal())) s->record_stale = false;
  });
  return {};
}

// The session renewed with `copy`'s refresh token; the new access token, or the
// failure (a refused renewal drops the session when it still holds `copy`'s token).
Result<SecretText> renew(AccountApp& app, AccountState& state, AccountHttpClient& client,
                         const AccountEndpoint& endpoint, const AccountSession& copy) {
  auto url = join_account_url(endpoint, "api/v1/auth/refresh");
  if (!url) return fail_with(kEndpointInvalid);
  // The intent is on disk before the service is asked, so a process that ends before
  // the new tokens are kept leaves a record saying the old ones may be gone. An earlier
  // renewal of the same tokens that lost its answer has already said so.
  PendingRelease intent = build_pending_release(state, endpoint, copy.access_token, copy.refresh_token);
  auto recorded = load_pending_release_record(app.platform);
  const bool asked_before = recorded && *recorded && (*recorded)->renewal_asked == true &&
                            (*recorded)->access_token.same_as(copy.access_token.reveal()) &&
                            (*recorded)->refresh_token.same_as(copy.refresh_token.reveal());
  intent.renewal_asked = true;
  if (auto saved = save_pending_release_record(app.platform, intent); !saved) return std::unexpected(saved.error());
  auto response =
      client.send(account_http_request("POST", std::move(*url), renewal_request_body(copy.refresh_token), nullptr));
  if (!response) return fail_with(kServiceUnreachable);
  auto reply = read_session_reply(**response);
  if (!reply) {
    if (reply.error().unauthorized) {
      clear_session_if_token_matches(state, copy.access_token.reveal());
      // Refused outright: the tokens are what the service last gave, and the record
      // says so again. Refused after a lost answer: the record keeps its doubt.
      if (!asked_before) {
        intent.renewal_asked.reset();
        static_cast<void>(save_pending_release_record(app.platform, intent));
      }
    }
    return refused(reply.error());
  }
  enum class Swap { done, gone, replaced };
  const Swap swap = state.change_session([&](std::optional<AccountSession>& s) {
    if (!s) return Swap::gone;
    if (!s->access_token.same_as(copy.access_token.reveal())) return Swap::replaced;
    s->access_token = reply->access_token;
    s->refresh_token = reply->refresh_token;
    s->record_stale = true;
    return Swap::done;
  });
  if (swap == Swap::gone) return fail_with(kSignedOutMeanwhile);
  if (swap == Swap::replaced) return fail_with(kReplacedMeanwhile);
  PendingRelease record = build_pending_release(state, endpoint, reply->access_token, reply->refresh_token);
  if (auto saved = save_pending_release_record(app.platform, record); !saved) return std::unexpected(saved.error());
  state.change_session([&](std::optional<AccountSession>& s) {
    if (s && s->access_token.same_as(reply->access_token.reveal())) s->record_stale = false;
  });
  return std::move(reply->access_token);
}

}  // namespace

Result<void> refresh_session_for_request(AccountApp& app, AccountState& state, bool forced) {
  std::lock_guard sessions(state.session_lock);
  if (state.exiting) return fail_with(kStepExiting);
  if (auto rewritten = rewrite_stale_record(app, state); !rewritten) return rewritten;
  if (!forced) {
    const std::uint64_t now = app.platform.clock.monotonic_ns();
    if (state.with_session([&](const std::optional<AccountSession>& s) { return s && fresh(*s, now); })) return {};
  }
  auto endpoint_or = resolve_account_endpoint(app.settings);
  if (!endpoint_or) return std::unexpected(endpoint_or.error());
  if (!*endpoint_or) return {};
  const AccountEndpoint& endpoint = **endpoint_or;
  auto client = build_account_http_client(app.platform.http, app.ending, app.leaving);
  if (!client) return std::unexpected(client.error());
  const std::optional<AccountSession> copy = state.session();
  if (!copy) return {};

  SecretText confirmed_token = copy->access_token;
  if (auto confirmed = confirm(*client, endpoint, confirmed_token); !confirmed) {
    if (!confirmed.error().unauthorized) return refused(confirmed.error());
    auto renewed = renew(app, state, *client, endpoint, *copy);
    if (!renewed) return std::unexpected(renewed.error());
    confirmed_token = std::move(*renewed);
    if (auto again = confirm(*client, endpoint, confirmed_token); !again) {
      if (again.error().unauthorized) clear_session_if_token_matches(state, confirmed_token.reveal());
      return refused(again.error());
    }
  }

  const std::uint64_t now = app.platform.clock.monotonic_ns();
  enum class Seen { confirmed, gone, changed };
  const Seen seen = state.change_session([&](std::optional<AccountSession>& s) {
    if (!s) return Seen::gone;
    if (!s->access_token.same_as(confirmed_token.reveal()) || s->account != copy->account) return Seen::changed;
    s->confirmed_at_ns = now;
    return Seen::confirmed;
  });
  if (seen == Seen::gone) return fail_with(kSignedOutMeanwhile);
  if (seen == Seen::changed) return fail_with(kChangedMeanwhile);
  return {};
}

}  // namespace kova::account

#include "account/session_release.h"

#include <algorithm>

#include "account/login_intent.h"
#include "account/protected_file.h"
#include "account/service_reply.h"

namespace kova::account {
namespace {

using namespace std::chrono_literals;

struct AttemptFailure {
  std::string message;
  bool retryable = false;
};
template <class T>
using AttemptResult = std::expected<T, AttemptFailure>;

std::unexpected<AttemptFailure> failed(std::string_view message, bool retryable = false) {
  return std::unexpected(AttemptFailure{std::string(message), retryable});
}

// How a logout pass ended when it did not fail outright.
struct PassOutcome {
  bool confirmed = false;
  // The service's text when it refused the access token (401).
  std::string refusal;
};

bool confirms_logout(const json::Value& value) {
  const json::Value* ok = value.as_object() ? value.find("ok") : nullptr;
  return ok && ok->as_bool() == true;
}

class ReleaseExchange {
 public:
  ReleaseExchange(const AccountEndpoint& endpoint, AccountHttpClient& client, PendingRelease& record,
                  ReleaseLimit& limit, const ReleaseRecordStore& store)
      : endpoint_(endpoint), client_(client), record_(record), limit_(limit), store_(store) {}

  AttemptResult<void> attempt() {
    auto first = logout();
    if (!first) return std::unexpected(first.error());
    if (first->confirmed) return remove_record();
    auto renewed = renew();
    if (!renewed) return std::unexpected(renewed.error());
    if (!*renewed) return remove_record();  // the service no longer knows the session
    auto second = logout();
    if (!second) return std::unexpected(second.error());
    if (second->confirmed) return remove_record();
    return failed(second->refusal);
  }

 private:
  AttemptResult<std::unique_ptr<platform::HttpResponse>> post(std::string_view path, std::optional<std::string> body,
                                                              const SecretText* bearer) {
    auto url = join_account_url(endpoint_, path);
    if (!url) return failed(kEndpointInvalid);
    platform::HttpRequest request = account_http_request("POST", std::move(*url), std::move(body), bearer);
    request.connect_timeout = kReleaseRequestLimit;
    request.total_timeout = kReleaseRequestLimit;
    request.cancel = limit_.cancel();
    auto response = client_.send(request);
    if (!response) return failed(kReleaseConnectFailed, true);
    return std::move(*response);
  }

  AttemptResult<PassOutcome> logout() {
    auto response = post("api/v1/auth/logout", std::nullopt, &record_.access_token);
    if (!response) return std::unexpected(response.error());
    auto reply = read_account_reply(**response);
    if (!reply) {
      if (reply.error().unauthorized) return PassOutcome{false, reply.error().message};
      return failed(reply.error().message, reply.error().retryable);
    }
    if (!confirms_logout(*reply)) return failed(kReleaseReplyInvalid);
    return PassOutcome{true, {}};
  }

  // true: new tokens are in the record (and on disk); false: the refresh token was
  // refused.
  // The intent is on disk before the service is asked: a process that ends before
  // the new tokens are kept leaves a record that says the old ones may be gone.
  AttemptResult<bool> renew() {
    const bool asked_before = record_.renewal_asked == true;
    if (!asked_before) {
      record_.renewal_asked = true;
      if (auto saved = store_.save(record_); !saved) return failed(saved.error().message);
    }
    auto response = post("api/v1/auth/refresh", renewal_request_body(record_.refresh_token), nullptr);
    if (!response) return std::unexpected(response.error());
    auto reply = read_session_reply(**response);
    if (!reply) {
      // Refused after an earlier renewal of these tokens lost its answer: the service
      // may hold the session under the tokens it gave then.
      if (reply.error().unauthorized && asked_before) return failed(kReleaseRenewalUnknown);
      if (reply.error().unauthorized) return false;
      return failed(reply.error().message, reply.error().retryable);
    }
    record_.access_token = std::move(reply->access_token);
    record_.refresh_token = std::move(reply->refresh_token);
    record_.renewal_asked.reset();
    if (auto saved = store_.save(record_); !saved) return failed(saved.error().message);
    return true;
  }

  AttemptResult<void> remove_record() {
    if (auto removed = store_.remove(); !removed) return failed(removed.error().message);
    return {};
  }

  const AccountEndpoint& endpoint_;
  AccountHttpClient& client_;
  PendingRelease& record_;
  ReleaseLimit& limit_;
  const ReleaseRecordStore& store_;
};

ReleaseRecordStore pending_release_file(platform::Platform& platform) {
  return {[&platform](const PendingRelease& record) { return save_pending_release_record(platform, record); },
          [&platform] { return remove_pending_release_record(platform); }};
}

// The older releases, newest first (so a removal leaves the earlier positions as they
// are); each record is written back into its place in the list.
Result<void> settle_older_releases(AccountApp& app, AccountState& state) {
  auto records = load_older_releases(app.platform);
  if (!records) return std::unexpected(records.error());
  std::optional<Error> first_failure;
  for (std::size_t i = records->size(); i-- > 0;) {
    if ((*records)[i].instance == state.client_instance && state.session()) continue;
    const ReleaseRecordStore in_list{[&, i](const PendingRelease& renewed) {
                                       (*records)[i] = renewed;
                                       return save_older_releases(app.platform, *records);
                                     },
                                     [&, i] {
                                       records->erase(records->begin() + static_cast<std::ptrdiff_t>(i));
                                       return save_older_releases(app.platform, *records);
                                     }};
    PendingRelease record = (*records)[i];
    if (auto released = release_pending_session(app, record, true, &in_list); !released && !first_failure)
      first_failure = released.error();
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

Result<void> settle_recorded_release(AccountApp& app, AccountState& state) {
  auto record = load_pending_release_record(app.platform);
  if (!record) return std::unexpected(record.error());
  if (!*record) return {};
  if ((*record)->instance == state.client_instance && state.session()) return {};
  if ((*record)->login_asked == true) return settle_unknown_login(app, **record);
  return release_pending_session(app, **record, true);
}

std::unexpected<Error> limit_passed() { return fail(std::string(kReleaseTimedOut), kReleaseLimitPassed); }

}  // namespace

ReleaseLimit::ReleaseLimit(platform::Platform& platform, std::chrono::nanoseconds limit)
    : clock_(platform.clock), deadline_ns_(platform.clock.monotonic_ns() + static_cast<std::uint64_t>(limit.count())) {
  auto watcher = platform.threads.spawn("", 0, [this] {
    std::unique_lock lock(mutex_);
    if (!clock_.wait_until(lock, wake_, deadline_ns_, [this] { return done_; })) cancel_->cancel();
  });
  if (watcher) watcher_ = std::move(*watcher);
}

ReleaseLimit::~ReleaseLimit() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  if (watcher_ && watcher_->joinable()) watcher_->join();
}

bool ReleaseLimit::passed() { return cancel_->cancelled() || clock_.monotonic_ns() >= deadline_ns_; }

void ReleaseLimit::pause(std::chrono::nanoseconds duration) {
  const std::uint64_t now = clock_.monotonic_ns();
  if (now >= deadline_ns_) return;
  clock_.sleep_for(std::min(duration, std::chrono::nanoseconds(deadline_ns_ - now)));
}

Result<void> release_previous_session(platform::Platform& platform, const AccountEndpoint& endpoint,
                                      AccountHttpClient& client, PendingRelease& record, bool allow_retries,
                                      ReleaseLimit& limit, const ReleaseRecordStore* store) {
  const ReleaseRecordStore file = pending_release_file(platform);
  ReleaseExchange exchange(endpoint, client, record, limit, store ? *store : file);
  const int attempts = allow_retries ? 3 : 1;
  for (int i = 0;; ++i) {
    if (limit.passed()) return limit_passed();
    auto outcome = exchange.attempt();
    if (outcome) return {};
    if (limit.passed()) return limit_passed();
    if (!outcome.error().retryable || i + 1 >= attempts) return fail(std::move(outcome.error().message));
    limit.pause(250ms * (i + 1));
  }
}

Result<void> release_pending_session(AccountApp& app, PendingRelease& record, bool allow_retries,
                                     const ReleaseRecordStore* store) {
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) return fail(std::string(kReleaseNotConfigured));
  if ((*endpoint)->serialized != record.endpoint) return fail(std::string(kReleaseAddressChanged));
  auto client = build_account_http_client(app.platform.http);
  if (!client) return fail(std::string(kReleaseClientFailed));
  ReleaseLimit limit(app.platform, 6s + 2s * static_cast<int>(allow_retries));
  return release_previous_session(app.platform, **endpoint, *client, record, allow_retries, limit, store);
}

Result<void> release_session_at_service(AccountApp& app, PendingRelease& record) {
  return release_pending_session(app, record, false);
}

Result<void> update_pending_release_record(AccountApp& app, AccountState& state) {
  auto recorded = settle_recorded_release(app, state);
  auto older = settle_older_releases(app, state);
  if (!recorded) return recorded;
  return older;
}

Result<void> keep_replaced_release(AccountApp& app, PendingRelease replaced) {
  if (replaced.access_token.empty()) return {};
  auto records = load_older_releases(app.platform);
  if (!records) return std::unexpected(records.error());
  // This login's answer is known: the record names only the session it replaces.
  replaced.login_asked.reset();
  records->push_back(std::move(replaced));
  return save_older_releases(app.platform, *records);
}

Result<void> prepare_session_release(AccountApp& app, AccountState& state) {
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) return {};
  return state.with_session([&](const std::optional<AccountSession>& session) -> Result<void> {
    if (!session) return {};
    return save_pending_release_record(
        app.platform, build_pending_release(state, **endpoint, session->access_token, session->refresh_token));
  });
}

void release_session_on_exit(AccountApp& app, AccountState& state) {
  // A command still waiting on the service would hold the exit up to its time limit.
  state.leaving->cancel();
  std::lock_guard commands(state.command_lock);
  std::lock_guard sessions(state.session_lock);
  state.exiting = true;
  const std::optional<AccountSession> session = state.take_session();
  if (!session) return;
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint || !*endpoint) return;
  PendingRelease record = build_pending_release(state, **endpoint, session->access_token, session->refresh_token);
  static_cast<void>(save_pending_release_record(app.platform, record));
  static_cast<void>(release_session_at_service(app, record));
}

}  // namespace kova::account

#pragma once
// Ending given-up sessions at the service. A session is first recorded as a
// PendingRelease; the release logs it out with its access token, renews the tokens
// once when the service refuses that one, and deletes the record only once the
// service confirmed the logout or refused the refresh token. The tokens go only to
// the address recorded with them, and the whole release is bounded on the platform's
// clock (a passed limit cancels the request in flight).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "account/account_app.h"
#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "account/account_state.h"
#include "account/pending_release.h"
#include "core/result.h"

namespace kova::account {

inline constexpr std::string_view kReleaseNotConfigured = "账号服务未配置。";
inline constexpr std::string_view kReleaseAddressChanged = "旧会话服务地址已变化，未向其他地址发送凭据。";
inline constexpr std::string_view kReleaseClientFailed = "无法初始化会话清理。";
inline constexpr std::string_view kReleaseTimedOut = "上次会话清理超时，请检查网络后重试；离线时最多等待 2 分钟。";
inline constexpr std::string_view kReleaseConnectFailed = "上次会话清理连接失败，请检查网络后重试。";
inline constexpr std::string_view kReleaseReplyInvalid = "旧会话清理响应无效。";
// A renewal of the recorded session was asked and its answer never reached the record:
// the service may hold the session under tokens nobody kept.
inline constexpr std::string_view kReleaseRenewalUnknown = "上次会话续期结果未知，服务端会话可能仍然有效。";

// Each release request is cut after this long (connection and whole request).
inline constexpr std::chrono::seconds kReleaseRequestLimit{2};
// The Error code of a release whose time limit passed.
inline constexpr const char* kReleaseLimitPassed = "release_limit_passed";

// The time limit of one release on the platform's clock: when it passes, the request
// in flight is cancelled and no further one starts.
class ReleaseLimit {
 public:
  ReleaseLimit(platform::Platform& platform, std::chrono::nanoseconds limit);
  ~ReleaseLimit();
  ReleaseLimit(const ReleaseLimit&) = delete;
  ReleaseLimit& operator=(const ReleaseLimit&) = delete;

  bool passed();
  std::shared_ptr<const platform::HttpCancel> cancel() const { return cancel_; }
  // Waits `duration`, at most until the limit.
  void pause(std::chrono::nanoseconds duration);

 private:
  platform::Clock& clock_;
  const std::uint64_t deadline_ns_;
  std::shared_ptr<platform::HttpCancel> cancel_ = std::make_shared<platform::HttpCancel>();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::unique_ptr<platform::Thread> watcher_;
};

// Where the record under release is kept: renewed tokens are written back there, and
// a confirmed release removes it. Without one, the pending-release file.
struct ReleaseRecordStore {
  std::function<Result<void>(const PendingRelease&)> save;
  std::function<Result<void>()> remove;
};

// The exchange with the service for `record` (whose endpoint the caller checked):
// one attempt, or three with pauses of 250 and 500 ms when `allow_retries` and the
// failure may pass. Renewed tokens replace the record's, in memory and on disk.
// A passed limit fails with the code kReleaseLimitPassed.
Result<void> release_previous_session(platform::Platform& platform, const AccountEndpoint& endpoint,
                                      AccountHttpClient& client, PendingRelease& record, bool allow_retries,
                                      ReleaseLimit& limit, const ReleaseRecordStore* store = nullptr);

// The release of a recorded session: the address checked against the configured
// one, a client of its own, 6 s (8 s with retries) for everything. The caller holds
// the session lock.
Result<void> release_pending_session(AccountApp& app, PendingRelease& record, bool allow_retries,
                                     const ReleaseRecordStore* store = nullptr);
// The one bounded attempt of the exit.
Result<void> release_session_at_service(AccountApp& app, PendingRelease& record);
// Settles a record left by another run or by a session that is gone (with retries);
// the record of this run's live session is left alone. The older releases are
// settled by the same rule, each on its own: one released leaves the list, one that
// is not stays for the next settling. The first failure is the answer. The caller
// holds the session lock.
Result<void> update_pending_release_record(AccountApp& app, AccountState& state);

// Before a login's new record replaces `replaced` (the record of the login's intent):
// the session it names, when it names one, joins the older releases, so the session
// the login gives up is still ended at the service later.
Result<void> keep_replaced_release(AccountApp& app, PendingRelease replaced);

// Before an update install: the signed-in session is recorded for release, its tokens
// exactly as they stand (the file is written under the session's short lock); nothing
// goes to the service, since the installer ends the process and the next run, another
// client instance, releases it. No session or no configured service: nothing to do.
// The caller holds the command lock and the session lock.
Result<void> prepare_session_release(AccountApp& app, AccountState& state);

// The exit's release, on a thread of its own: both locks taken blocking, the state
// marked exiting, the session taken out, recorded and released once. Its outcome is
// dropped: a record that stays is released by the next run.
void release_session_on_exit(AccountApp& app, AccountState& state);

}  // namespace kova::account

#pragma once
// The account's home for the whole run: this run's client instance, the signed-in
// session and the locks that keep logins, commands, the heartbeat and the release at
// exit apart. Lock order: command_lock, then session_lock, then the short locks
// (the session's and the automatic-login flag's), which are never held across a wait.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_text.h"
#include "json/value.h"
#include "platform/http.h"
#include "platform/random.h"

namespace kova::account {

struct AccountSession {
  std::string account;  // trimmed, as used at login
  SecretText access_token;
  SecretText refresh_token;
  // The platform clock's monotonic reading when the service last confirmed the session
  // (at login and by the session step); nullopt: never.
  std::optional<std::uint64_t> confirmed_at_ns;
  // Renewed tokens the pending-release record does not hold yet: the next session
  // step writes them before anything else.
  bool record_stale = false;
};

struct AccountState {
  std::string client_instance;
  // Held for a whole account command, by the heartbeat and by the release at exit.
  std::mutex command_lock;
  // Raised by the release at exit before it waits for the command lock: the request of
  // a command or heartbeat still running ends at once instead of at its time limit.
  std::shared_ptr<platform::HttpCancel> leaving = std::make_shared<platform::HttpCancel>();
  // Held by every operation that opens or ends the session at the service.
  std::mutex session_lock;

  // The short lock of the session: callers copy what they need and let go before any
  // request.
  std::optional<AccountSession> session() const;
  void set_session(std::optional<AccountSession> session);
  // Takes the session out, leaving none.
  std::optional<AccountSession> take_session();
  // Drops the session when its access token is `token`, in one hold of the short lock.
  // The service refused that token, so the drop is remembered until a session is set or
  // taken: the status then says why the user is signed out.
  void drop_session_if_token(std::string_view token);
  bool session_ended_by_service() const;
  // Gives the session new tokens when it still holds `access_token` (a release that
  // renewed them and then failed hands them back).
  void replace_session_tokens(std::string_view access_token, const SecretText& new_access,
                              const SecretText& new_refresh);
  // `build` sees the current session (or none) under the short lock, so a view
  // describes one session; the second form puts `session` in place first.
  template <class F>
  auto with_session(F&& build) const {
    std::lock_guard lock(session_mutex_);
    return build(session_);
  }
  // `change` may alter or drop the session (or none) under the short lock.
  template <class F>
  auto change_session(F&& change) {
    std::lock_guard lock(session_mutex_);
    return change(session_);
  }
  template <class F>
  auto with_session_replaced(AccountSession session, F&& build) {
    std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
    ended_by_service_ = false;
    return build(*session_);
  }

  // Both only ever go from false to true.
  std::atomic<bool> auto_login_done{false};
  std::atomic<bool> exiting{false};

 private:
  mutable std::mutex session_mutex_;
  std::optional<AccountSession> session_;
  bool ended_by_service_ = false;
};

// The session view the account command answers.
struct AccountStatus {
  std::string phase;  // "authenticated", "signed_out", "unconfigured" or "cleanup_pending"
  bool configured = false;
  bool authenticated = false;
  std::optional<std::string> account;
  bool remember_password = false;
  bool auto_login = false;
  std::optional<std::string> saved_account;
  bool has_saved_password = false;
  std::string message;
  bool operator==(const AccountStatus&) const = default;
};

// A fresh state whose client instance is a new version-4 UUID from `random`.
std::unique_ptr<AccountState> new_account_state(platform::Random& random);

AccountStatus serialize_account_session_state(bool configured, const std::optional<AccountSession>& session,
                                              std::string message);
// The view's JSON form, every member written, in the order the front end reads.
json::Value account_status_json(const AccountStatus& status);

// Drops the session when its access token is `token` byte for byte; a newer session
// (another token) or none is left as it is.
void clear_session_if_token_matches(AccountState& state, std::string_view token);

}  // namespace kova::account

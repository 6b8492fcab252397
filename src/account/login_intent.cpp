#include "account/login_intent.h"

#include "account/session_release.h"

namespace kova::account {
namespace {

bool names_session(const PendingRelease& record) { return !record.access_token.empty(); }

}  // namespace

Result<PendingRelease> record_login_intent(AccountApp& app, AccountState& state, const AccountEndpoint& endpoint) {
  PendingRelease intent = build_pending_release(state, endpoint, SecretText(), SecretText());
  if (const std::optional<AccountSession> session = state.session())
    intent = build_pending_release(state, endpoint, session->access_token, session->refresh_token);
  intent.login_asked = true;
  if (auto saved = save_pending_release_record(app.platform, intent); !saved) return std::unexpected(saved.error());
  return intent;
}

void withdraw_login_intent(AccountApp& app, PendingRelease intent) {
  intent.login_asked.reset();
  if (names_session(intent))
    static_cast<void>(save_pending_release_record(app.platform, intent));
  else
    static_cast<void>(remove_pending_release_record(app.platform));
}

Result<void> settle_unknown_login(AccountApp& app, PendingRelease& record) {
  if (names_session(record)) {
    if (auto released = release_pending_session(app, record, true); !released) return released;
    // The session it named is ended; the login after it is still unknown.
    PendingRelease unknown{record.endpoint, record.instance, SecretText(), SecretText(), std::nullopt, true};
    if (auto kept = save_pending_release_record(app.platform, unknown); !kept) return kept;
  }
  return fail(std::string(kLoginResultUnknown));
}

}  // namespace kova::account

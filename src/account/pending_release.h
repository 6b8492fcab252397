#pragma once
// The record of a session still to be ended at the service, in
// "account-pending-release.bin" beside the saved credentials: the service address the
// session belongs to, the run that opened it and its two tokens. There is at most
// one; a new record replaces the old one. A login that replaces the session a record
// names first moves that record to "account-older-releases.bin", a list of sessions
// still to be ended that no run holds any more, so no session is forgotten live.
#include <optional>
#include <string>
#include <vector>

#include "account/account_endpoint.h"
#include "account/account_state.h"
#include "account/secret_text.h"
#include "core/result.h"
#include "platform/platform.h"

namespace kova::account {

struct PendingRelease {
  std::string endpoint;
  std::string instance;
  SecretText access_token;
  SecretText refresh_token;
  // Set before a renewal of these tokens is asked, cleared once its answer is kept:
  // while set, the service may already have replaced them ("renewalAsked": true).
  std::optional<bool> renewal_asked;
  // Set before a login is asked, cleared once its answer is known: while set, the
  // service may hold a session that no record names ("loginAsked": true). Its tokens
  // are those of the session this run held then, or empty when it held none.
  std::optional<bool> login_asked;
};

PendingRelease build_pending_release(const AccountState& state, const AccountEndpoint& endpoint,
                                     const SecretText& access_token, const SecretText& refresh_token);
Result<void> save_pending_release_record(platform::Platform& platform, const PendingRelease& record);
// nullopt when there is no record; the messages of the saved credentials otherwise.
Result<std::optional<PendingRelease>> load_pending_release_record(platform::Platform& platform);
Result<void> remove_pending_release_record(platform::Platform& platform);

// The older releases, oldest first; empty when there is no file. Saving an empty list
// removes the file.
Result<std::vector<PendingRelease>> load_older_releases(platform::Platform& platform);
Result<void> save_older_releases(platform::Platform& platform, const std::vector<PendingRelease>& records);

// The record's JSON text (members in their fixed order) and back; every member is
// required and no other is allowed.
SecretText pending_release_json(const PendingRelease& record);
std::optional<PendingRelease> decode_pending_release(const SecretText& plain);

}  // namespace kova::account

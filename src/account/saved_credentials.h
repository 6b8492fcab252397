#pragma once
// The remembered login: one record per Windows user in "account-credentials.bin",
// protected for that user, with the account, its password, the service address the
// login was made against and the user's two choices. The status reads it without the
// password; only a login for the same account and service uses the password.
#include <optional>
#include <string>

#include "account/account_app.h"
#include "account/account_state.h"
#include "account/secret_text.h"
#include "core/result.h"

namespace kova::account {

struct StoredCredentials {
  std::string account;
  SecretText password;
  // The serialized endpoint; empty when the record has none (it then matches no service).
  std::string endpoint;
  bool remember_password = false;
  bool auto_login = false;
};

Result<std::optional<StoredCredentials>> load_saved_credentials(platform::Platform& platform);
Result<void> save_credentials(platform::Platform& platform, const StoredCredentials& credentials);
Result<void> clear_saved_credentials(platform::Platform& platform);

// The credentials' JSON text, members in their fixed order, no blanks.
SecretText credentials_json(const StoredCredentials& credentials);
// The record read from its plain JSON text; nullopt when it is not one.
std::optional<StoredCredentials> decode_credentials(const SecretText& plain);

// Fills the remembered-login members of `status` from the saved record when it
// belongs to the configured service; a record that cannot be read counts as none.
AccountStatus load_remembered_login(AccountApp& app, AccountStatus status);

}  // namespace kova::account

#include "account/saved_credentials.h"

#include "account/account_endpoint.h"
#include "account/account_request.h"
#include "account/protected_file.h"
#include "json/json.h"

namespace kova::account {
namespace {

constexpr std::string_view kClearFailed = "已保存的账号信息清除失败。";

// Members of another name are ignored; one given twice makes the record invalid.
auto credentials_layout() {
  using C = StoredCredentials;
  return json::record<C>("StoredCredentials", json::field("account", &C::account),
                         json::field("password", &C::password), json::field_or("endpoint", &C::endpoint, std::string()),
                         json::field("rememberPassword", &C::remember_password),
                         json::field("autoLogin", &C::auto_login));
}

}  // namespace
}  // namespace kova::account

namespace kova::json {
template <>
struct Record<account::StoredCredentials> {
  static auto layout() { return account::credentials_layout(); }
};
}  // namespace kova::json

namespace kova::account {

SecretText credentials_json(const StoredCredentials& c) {
  std::string text = "{\"account\":";
  append_json_string(text, c.account);
  text += ",\"password\":";
  append_json_string(text, c.password.reveal());
  text += ",\"endpoint\":";
  append_json_string(text, c.endpoint);
  text += c.remember_password ? ",\"rememberPassword\":true" : ",\"rememberPassword\":false";
  text += c.auto_login ? ",\"autoLogin\":true}" : ",\"autoLogin\":false}";
  return SecretText(std::move(text));
}

std::optional<StoredCredentials> decode_credentials(const SecretText& plain) {
  return decode_protected_record<StoredCredentials>(plain);
}

Result<std::optional<StoredCredentials>> load_saved_credentials(platform::Platform& platform) {
  return load_protected_record<StoredCredentials>(platform, kCredentialsFileName);
}

Result<void> save_credentials(platform::Platform& platform, const StoredCredentials& credentials) {
  return save_protected_file(platform, kCredentialsFileName, credentials_json(credentials));
}

Result<void> clear_saved_credentials(platform::Platform& platform) {
  return remove_protected_file(platform, kCredentialsFileName, kClearFailed);
}

AccountStatus load_remembered_login(AccountApp& app, AccountStatus status) {
  auto endpoint = resolve_account_endpoint(app.settings);
  if (!endpoint || !*endpoint) return status;
  auto saved = load_saved_credentials(app.platform);
  if (!saved || !*saved || (*saved)->endpoint != (**endpoint).serialized) return status;
  const StoredCredentials& record = **saved;
  status.remember_password = record.remember_password;
  status.auto_login = record.auto_login;
  status.saved_account = record.account;
  status.has_saved_password = record.remember_password && !record.password.empty();
  return status;
}

}  // namespace kova::account

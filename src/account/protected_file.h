#pragma once
// The account's small protected files in the roaming data folder: the content is the
// current user's DPAPI blob of a compact JSON text; it is replaced as a whole through
// an exclusive staging file that is flushed and then moved over the old file, so a
// reader (in any process) sees the old content or the new one, and every failure
// leaves the old file as it was and no staging file behind.
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_text.h"
#include "core/result.h"
#include "json/json.h"
#include "platform/platform.h"

namespace kova::account {

inline constexpr std::string_view kCredentialsFileName = "account-credentials.bin";
inline constexpr std::string_view kPendingReleaseFileName = "account-pending-release.bin";
inline constexpr std::string_view kOlderReleasesFileName = "account-older-releases.bin";
inline constexpr std::size_t kProtectedFileLimit = 32 * 1024;

inline constexpr std::string_view kDataFolderUnknown = "无法定位账号数据目录。";
inline constexpr std::string_view kSavedTooLarge = "已保存的账号信息过大。";
inline constexpr std::string_view kSavedReadFailed = "已保存的账号信息读取失败。";
inline constexpr std::string_view kBlobTooLarge = "账号信息过大。";
inline constexpr std::string_view kSavedUndecryptable = "已保存的账号信息无法解密，请重新输入密码。";
inline constexpr std::string_view kSavedInvalid = "已保存的账号信息格式无效。";

// The full path of "account-credentials.bin": the roaming application data folder
// joined with the application's identifier.
Result<std::string> account_data_file(platform::Environment& environment);
// The same folder, another of the account's files.
Result<std::string> account_file(platform::Environment& environment, std::string_view name);

// The account file `name`'s plain JSON text; nullopt when there is no file.
Result<std::optional<SecretText>> load_protected_file(platform::Platform& platform, std::string_view name);
// Protects `plain` and replaces the file `name` with it.
Result<void> save_protected_file(platform::Platform& platform, std::string_view name, const SecretText& plain);
// Deletes the file; one already gone counts as deleted. `failure` is the message of
// any other error.
Result<void> remove_protected_file(platform::Platform& platform, std::string_view name, std::string_view failure);

// A record of type T (by its JSON record layout) from a plain JSON object text.
template <class T>
std::optional<T> decode_protected_record(const SecretText& plain) {
  auto value = json::parse(plain.reveal());
  if (!value || !value->as_object()) return std::nullopt;
  auto record = json::decode<T>(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The record the file `name` holds; nullopt when there is no file.
template <class T>
Result<std::optional<T>> load_protected_record(platform::Platform& platform, std::string_view name) {
  auto plain = load_protected_file(platform, name);
  if (!plain) return std::unexpected(plain.error());
  if (!*plain) return std::optional<T>();
  auto record = decode_protected_record<T>(**plain);
  if (!record) return fail(std::string(kSavedInvalid));
  return record;
}

// Appends `text` as a JSON string (quoted, escaped) to `out`: records that carry a
// secret are written into a buffer that is zeroed after use.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kova::account

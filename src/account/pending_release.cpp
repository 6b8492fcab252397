#include "account/pending_release.h"

#include "account/account_request.h"
#include "account/protected_file.h"
#include "json/json.h"

namespace kova::account {
namespace {

constexpr std::string_view kRemoveFailed = "旧会话清理记录移除失败。";
constexpr std::string_view kOlderRemoveFailed = "更早会话的清理记录移除失败。";

}  // namespace
}  // namespace kova::account

namespace kova::json {
template <>
struct Record<account::PendingRelease> {
  static auto layout() {
    using P = account::PendingRelease;
    return strict_record<P>("PendingRelease", field("endpoint", &P::endpoint), field("instance", &P::instance),
                            field("accessToken", &P::access_token), field("refreshToken", &P::refresh_token),
                            optional_field("renewalAsked", &P::renewal_asked),
                            optional_field("loginAsked", &P::login_asked));
  }
};
}  // namespace kova::json

namespace kova::account {

PendingRelease build_pending_release(const AccountState& state, const AccountEndpoint& endpoint,
                                     const SecretText& access_token, const SecretText& refresh_token) {
  return PendingRelease{endpoint.serialized, state.client_instance, access_token, refresh_token, std::nullopt,
                        std::nullopt};
}

SecretText pending_release_json(const PendingRelease& record) {
  std::string text = "{\"endpoint\":";
  append_json_string(text, record.endpoint);
  text += ",\"instance\":";
  append_json_string(text, record.instance);
  text += ",\"accessToken\":";
  append_json_string(text, record.access_token.reveal());
  text += ",\"refreshToken\":";
  append_json_string(text, record.refresh_token.reveal());
  if (record.renewal_asked == true) text += ",\"renewalAsked\":true";
  if (record.login_asked == true) text += ",\"loginAsked\":true";
  text += '}';
  return SecretText(std::move(text));
}

std::optional<PendingRelease> decode_pending_release(const SecretText& plain) {
  return decode_protected_record<PendingRelease>(plain);
}

Result<void> save_pending_release_record(platform::Platform& platform, const PendingRelease& record) {
  return save_protected_file(platform, kPendingReleaseFileName, pending_release_json(record));
}

Result<std::optional<PendingRelease>> load_pending_release_record(platform::Platform& platform) {
  return load_protected_record<PendingRelease>(platform, kPendingReleaseFileName);
}

Result<void> remove_pending_release_record(platform::Platform& platform) {
  return remove_protected_file(platform, kPendingReleaseFileName, kRemoveFailed);
}

Result<std::vector<PendingRelease>> load_older_releases(platform::Platform& platform) {
  auto plain = load_protected_file(platform, kOlderReleasesFileName);
  if (!plain) return std::unexpected(plain.error());
  std::vector<PendingRelease> records;
  if (!*plain) return records;
  auto value = json::parse((*plain)->reveal());
  const json::Array* items = value ? value->as_array() : nullptr;
  if (!items) return fail(std::string(kSavedInvalid));
  for (const json::Value& item : *items) {
    if (!item.as_object()) return fail(std::string(kSavedInvalid));
    auto record = json::decode<PendingRelease>(item);
    if (!record) return fail(std::string(kSavedInvalid));
    records.push_back(std::move(*record));
  }
  return records;
}

Result<void> save_older_releases(platform::Platform& platform, const std::vector<PendingRelease>& records) {
  if (records.empty()) return remove_protected_file(platform, kOlderReleasesFileName, kOlderRemoveFailed);
  std::string text = "[";
  for (const PendingRelease& record : records) {
    if (text.size() > 1) text += ',';
    text += pending_release_json(record).reveal();
  }
  text += ']';
  return save_protected_file(platform, kOlderReleasesFileName, SecretText(std::move(text)));
}

}  // namespace kova::account

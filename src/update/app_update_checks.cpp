#include "update/app_update_checks.h"

#include <array>

#include "update/component_manifest.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/text_rules.h"
#include "update/zip_archive.h"

namespace kova::update {
namespace {

constexpr std::string_view kProtectionOff = "更新配置不允许关闭传输、证书或版本保护。";
constexpr std::string_view kNeedsOneSource = "更新源必须配置一个 HTTPS 地址与签名公钥。";
constexpr std::string_view kAppEndpointInvalid = "更新地址无效。";
constexpr std::string_view kAppPublicKeyInvalid = "更新公钥格式无效。";
constexpr std::string_view kUrlNotPlain = "更新地址必须为无凭据、查询参数或片段的 HTTPS 地址。";
constexpr std::string_view kOtherSite = "更新包地址不属于已固定的发布站点。";
constexpr std::string_view kSignatureSize = "发布清单中的签名无效。";
constexpr std::string_view kSignatureText = "签名内容无效。";
constexpr std::string_view kVersionUnbound = "签名未绑定当前版本，已拒绝更新包。";
constexpr std::string_view kPackageSize = "更新包大小无效，当前版本未改变。";
constexpr std::string_view kSignatureFormat = "更新签名格式无效。";
constexpr std::string_view kSignatureFailed = "暂存更新包签名校验失败，当前版本未改变。";
constexpr std::string_view kNotZip = "更新包不是有效的 NSIS ZIP，当前版本未改变。";
constexpr std::string_view kNotOneEntry = "更新包必须只包含一个 NSIS 安装器。";
constexpr std::string_view kEntryUnreadable = "更新包目录读取失败。";
constexpr std::string_view kEntryMismatch = "更新包内安装器名称、版本或大小不符。";

constexpr std::size_t kSignatureLimit = 8'192;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

// Both spellings of every switch that would relax transport, certificate or version
// protection, in the order they are tested.
constexpr std::array<std::string_view, 8> kProtectionKeys = {
    "dangerousInsecureTransportProtocol",     "dangerousAcceptInvalidCerts",
    "dangerousAcceptInvalidHostnames",        "allowDowngrades",
    "dangerous-insecure-transport-protocol",  "dangerous-accept-invalid-certs",
    "dangerous-accept-invalid-hostnames",     "allow-downgrades"};

bool is_json_true(const json::Value* value) { return value && value->as_bool() == std::optional<bool>(true); }

std::uint16_t origin_port(const storage::Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

// The line after the first "trusted comment: " prefix, lines split at "\n" with one
// "\r" before it dropped.
std::optional<std::string_view> trusted_comment_of(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= kTrustedCommentPrefix.size() && line.starts_with(kTrustedCommentPrefix))
      return line.substr(kTrustedCommentPrefix.size());
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The text after the first field that starts with "version:".
std::optional<std::string_view> version_field(std::string_view comment) {
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

Result<void> check_installer_archive(std::string_view bytes, std::string_view version) {
  ZipArchive archive = open_zip_archive(bytes);
  if (!archive) return fail(std::string(kNotZip));
  if (zip_get_num_entries(archive.get(), 0) != 1) return fail(std::string(kNotOneEntry));
  auto entry = zip_entry_info(archive.get(), 0);
  if (!entry) return fail(std::string(kEntryUnreadable));
  if (entry->name != app_installer_name(version) || entry->size == 0 || entry->size > kAppPackageLimit)
    return fail(std::string(kEntryMismatch));
  return {};
}

}  // namespace

Result<std::optional<UpdateSourceConfig>> check_update_source_config(const json::Value* updater_entry) {
  if (!updater_entry) return std::optional<UpdateSourceConfig>{};
  for (std::string_view key : kProtectionKeys)
    if (is_json_true(updater_entry->find(key))) return fail(std::string(kProtectionOff));
  const json::Value* endpoints = updater_entry->find("endpoints");
  if (!endpoints || !endpoints->is_array() || endpoints->size() == 0) return std::optional<UpdateSourceConfig>{};
  const json::Value* pubkey = updater_entry->find("pubkey");
  const std::string* key_text = pubkey ? pubkey->as_string() : nullptr;
  const std::string public_key = key_text ? std::string(trim_unicode_space(*key_text)) : std::string();
  if (endpoints->size() != 1 || public_key.empty()) return fail(std::string(kNeedsOneSource));
  const std::string* endpoint_text = endpoints->at(0)->as_string();
  std::optional<storage::Url> endpoint = endpoint_text ? storage::parse_url(*endpoint_text) : std::nullopt;
  if (!endpoint) return fail(std::string(kAppEndpointInvalid));
  if (auto plain = check_release_url(*endpoint); !plain) return std::unexpected(plain.error());
  if (!decode_update_public_key(public_key)) return fail(std::string(kAppPublicKeyInvalid));
  return std::optional<UpdateSourceConfig>{UpdateSourceConfig{std::move(*endpoint), public_key}};
}

Result<void> check_release_url(const storage::Url& url) {
  if (url.scheme != "https" || url.host.empty() || !url.username.empty() || !url.password.empty() || url.fragment ||
      url.query)
    return fail(std::string(kUrlNotPlain));
  return {};
}

Result<void> check_update_record(const AppRelease& release, const UpdateSourceConfig& config) {
  const auto package = storage::parse_url(release.url);
  if (!package) return fail(std::string(kUrlNotPlain));
  if (auto plain = check_release_url(*package); !plain) return plain;
  if (package->scheme != config.endpoint.scheme || package->host != config.endpoint.host ||
      origin_port(*package) != origin_port(config.endpoint))
    return fail(std::string(kOtherSite));
  if (release.signature.empty() || release.signature.size() > kSignatureLimit) return fail(std::string(kSignatureSize));
  return {};
}

Result<void> read_trusted_comment(std::string_view signature_base64, std::string_view version) {
  auto text = decoded_signature_text(signature_base64);
  if (!text) return fail(std::string(kSignatureText));
  auto comment = trusted_comment_of(*text);
  if (!comment) return fail(std::string(kVersionUnbound));
  auto bound = version_field(*comment);
  if (!bound || *bound != version) return fail(std::string(kVersionUnbound));
  return {};
}

Result<void> verify_update_package(std::string_view bytes, const AppRelease& release, const UpdateSourceConfig& config) {
  if (bytes.empty() || bytes.size() > kAppPackageLimit) return fail(std::string(kPackageSize));
  if (auto record = check_update_record(release, config); !record) return record;
  if (auto bound = read_trusted_comment(release.signature, release.version); !bound) return bound;
  auto signature = decode_update_signature(release.signature);
  if (!signature) return fail(std::string(kSignatureFormat));
  auto key = decode_update_public_key(config.public_key);
  if (!key) return fail(std::string(kAppPublicKeyInvalid));
  if (!minisign_verifies(*key, *signature, bytes)) return fail(std::string(kSignatureFailed));
  return check_installer_archive(bytes, release.version);
}

std::optional<MinisignPublicKey> decode_update_public_key(std::string_view base64) {
  auto text = decoded_signature_text(base64);
  if (!text) return std::nullopt;
  return parse_minisign_public_key(*text);
}

std::optional<MinisignSignature> decode_update_signature(std::string_view base64) {
  auto text = decoded_signature_text(base64);
  if (!text) return std::nullopt;
  return parse_minisign_signature(*text);
}

std::string app_installer_name(std::string_view version) { return "Kova_" + std::string(version) + "_x64-setup.exe"; }

bool is_newer_release(std::string_view current, std::string_view release) {
  const auto mine = parse_semver(current);
  const auto theirs = parse_semver(release);
  if (!mine || !theirs || theirs->has_pre_release()) return false;
  return compare_semver(*theirs, *mine) > 0;
}

}  // namespace kova::update

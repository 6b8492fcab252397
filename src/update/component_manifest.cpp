#include "update/component_manifest.h"

#include <array>

#include "core/text.h"
#include "json/reader.h"
#include "storage/base64.h"
#include "update/semver.h"
#include "update/text_rules.h"

namespace kova::update {
namespace {

constexpr std::string_view kEndpointInvalid = "组件更新地址无效。";
constexpr std::string_view kEndpointNotPlain = "组件更新地址必须是无凭据、无查询参数的 HTTPS 地址。";
constexpr std::string_view kPublicKeyInvalid = "组件更新公钥格式无效。";

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? std::string(trim_unicode_space(*text)) : std::string();
}

std::optional<MinisignPublicKey> public_key_of(std::string_view base64) {
  auto text = decoded_signature_text(base64);
  if (!text) return std::nullopt;
  return parse_minisign_public_key(*text);
}

std::uint16_t effective_port(const storage::Url& url) { return url.port.value_or(443); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool comment_binds_version(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = comment.find('\t', start);
    if (comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start) == wanted)
      return true;
    if (tab == std::string_view::npos) return false;
    start = tab + 1;
  }
}

}  // namespace

std::optional<std::string> decoded_signature_text(std::string_view base64) {
  auto bytes = storage::base64_decode(base64);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

Result<std::optional<ComponentUpdateConfig>> component_update_config(const json::Value* value) {
  if (!value || !value->is_object()) return std::optional<ComponentUpdateConfig>{};
  const std::string endpoint = text_member(*value, "endpoint");
  const std::string public_key = text_member(*value, "publicKey");
  if (endpoint.empty() && public_key.empty()) return std::optional<ComponentUpdateConfig>{};
  auto url = storage::parse_url(endpoint);
  if (endpoint.empty() || !url) return fail(std::string(kEndpointInvalid));
  if (url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty() ||
      url->query || url->fragment)
    return fail(std::string(kEndpointNotPlain));
  auto key = public_key_of(public_key);
  if (!key) return fail(std::string(kPublicKeyInvalid));
  return std::optional<ComponentUpdateConfig>{ComponentUpdateConfig{std::move(*url), *key}};
}

Result<Manifest> parse_component_manifest(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  const json::Members* members = document->as_object();
  if (!members) return fail("invalid type: expected a manifest object");
  Manifest manifest;
  std::array<bool, 5> seen{};
  constexpr std::array<std::string_view, 5> kKeys{"version", "url", "sha256", "signature", "notes"};
  for (const json::Member& member : *members) {
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != member.key) ++index;
    if (index == kKeys.size()) return fail("unknown field `" + member.key + "`");
    if (seen[index]) return fail("duplicate field `" + member.key + "`");
    seen[index] = true;
    const std::string* value = member.value.as_string();
    if (index == 4 && member.value.is_null()) continue;
    if (!value) return fail("invalid type for field `" + member.key + "`: expected a string");
    std::array<std::string*, 4> targets{&manifest.version, &manifest.url, &manifest.sha256, &manifest.signature};
    if (index == 4)
      manifest.notes = *value;
    else
      *targets[index] = *value;
  }
  for (std::size_t index = 0; index < 4; ++index)
    if (!seen[index]) return fail("missing field `" + std::string(kKeys[index]) + "`");
  return manifest;
}

Result<void> check_component_manifest(const Manifest& manifest, const storage::Url& endpoint) {
  auto version = parse_semver(manifest.version);
  if (!version) return fail("组件版本号无效。");
  if (version->has_pre_release()) return fail("组件更新不接受预发布版本。");
  auto url = storage::parse_url(manifest.url);
  if (!url) return fail("组件包地址无效。");
  if (url->scheme != "https" || url->host != endpoint.host || effective_port(*url) != effective_port(endpoint) ||
      endpoint.scheme != "https" || !url->username.empty() || !url->password.empty() || url->fragment)
    return fail("组件包必须来自固定发布站点的 HTTPS 地址。");
  if (manifest.sha256.size() != 64) return fail("组件包 SHA-256 格式无效。");
  for (char c : manifest.sha256)
    if (!is_hex_digit(c)) return fail("组件包 SHA-256 格式无效。");
  auto signature_text = decoded_signature_text(manifest.signature);
  if (!signature_text) return fail("组件包签名编码无效。");
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return fail("组件包签名无效。");
  if (!comment_binds_version(signature->trusted_comment, manifest.version)) return fail("组件包签名未绑定清单版本。");
  return {};
}

bool same_component_manifest(const Manifest& a, const Manifest& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature &&
         ascii_lower(a.sha256) == ascii_lower(b.sha256);
}

}  // namespace kova::update

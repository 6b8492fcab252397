#pragma once
// The pins of the application updater, as pure checks over text, URLs and bytes: the
// "updater" configuration may not relax any protection and names one HTTPS endpoint
// and a minisign key; a release's package comes from that same site; its signature
// names the release's version; the package is a ZIP of exactly that version's
// installer, signed by that key. Each refusal is the message the front end shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "storage/url.h"
#include "update/app_update_state.h"
#include "update/minisign.h"

namespace kova::update {

inline constexpr std::uint64_t kAppPackageLimit = 134'217'728;

struct UpdateSourceConfig {
  storage::Url endpoint;
  // The "pubkey" text, trimmed: Base64 of the minisign public-key file.
  std::string public_key;
};

// The "updater" entry (null when absent): nullopt when no source is configured.
Result<std::optional<UpdateSourceConfig>> check_update_source_config(const json::Value* updater_entry);

// HTTPS with a host, no user name, password, query or fragment (a lone "?" or "#"
// counts).
Result<void> check_release_url(const storage::Url& url);

// The package URL passes check_release_url and shares the endpoint's origin; the
// signature text is 1 to 8,192 bytes.
Result<void> check_update_record(const AppRelease& release, const UpdateSourceConfig& config);

// The trusted comment's first "version:" field names `version` exactly.
Result<void> read_trusted_comment(std::string_view signature_base64, std::string_view version);

// Everything once more, right before an install: size, record, version binding,
// signature by the configured key (pre-hashed only), and a ZIP holding exactly
// "Kova_<version>_x64-setup.exe".
Result<void> verify_update_package(std::string_view bytes, const AppRelease& release, const UpdateSourceConfig& config);

// Base64 of the minisign file, as UTF-8 text, parsed; nullopt at the first failure.
std::optional<MinisignPublicKey> decode_update_public_key(std::string_view base64);
std::optional<MinisignSignature> decode_update_signature(std::string_view base64);

// The name of the installer inside the package of `version`.
std::string app_installer_name(std::string_view version);

// Above `current` in the updater's order (precedence, then build metadata) and no
// pre-release; false when either does not parse.
bool is_newer_release(std::string_view current, std::string_view release);

}  // namespace kova::update

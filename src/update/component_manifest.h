#pragma once
// The component's update source and its signed manifest: reading the configuration,
// the manifest document's strict form, and the rules that accept a manifest.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "storage/url.h"
#include "update/minisign.h"

namespace kova::update {

struct ComponentUpdateConfig {
  storage::Url endpoint;
  MinisignPublicKey public_key;
};

struct Manifest {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::optional<std::string> notes;
};

// The "livePlayerUpdate" value (null when absent): nullopt for no update source.
Result<std::optional<ComponentUpdateConfig>> component_update_config(const json::Value* value);

// The manifest document: exactly its keys, each once; the failure is the reader's text.
Result<Manifest> parse_component_manifest(std::string_view text);

Result<void> check_component_manifest(const Manifest& manifest, const storage::Url& endpoint);

// "version", "url" and "signature" equal, "sha256" equal ignoring ASCII case.
bool same_component_manifest(const Manifest& a, const Manifest& b);

// The signature text a manifest carries: Base64 of UTF-8 text; nullopt when it is not.
std::optional<std::string> decoded_signature_text(std::string_view base64);

}  // namespace kova::update

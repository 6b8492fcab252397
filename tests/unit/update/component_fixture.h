#pragma once
// What the component tests build packages and manifests from: the simulated maker's
// component key, the 25 required files, a manifest signed over a package.
#include <string>
#include <vector>

#include "storage/base64.h"
#include "storage/sha256.h"
#include "storage/url.h"
#include "support/minisign_signer.h"
#include "support/outside_services/signing_keys.h"
#include "support/raw_zip.h"
#include "update/component_folder.h"
#include "update/component_manifest.h"

namespace kova::update::testing {

inline const kova::testing::MinisignSigner& maker_key() {
  static const auto signer = kova::testing::minisign_signer_from_seed(outside::kComponentSigningSeed);
  return signer;
}

inline const kova::testing::MinisignSigner& other_key() {
  static const auto signer = kova::testing::minisign_signer_from_seed("someone else's key");
  return signer;
}

inline const char* kEndpoint = "https://service.kova.example/updates/component/test.json";

inline ComponentUpdateConfig maker_config() {
  const std::string key_file = kova::testing::minisign_public_key_file(maker_key());
  return ComponentUpdateConfig{*storage::parse_url(kEndpoint), *parse_minisign_public_key(key_file)};
}

inline json::Value config_entry(std::string endpoint, std::string public_key) {
  return json::Value::object({{"endpoint", json::Value(std::move(endpoint))},
                              {"publicKey", json::Value(std::move(public_key))}});
}

inline std::string maker_public_key_base64() {
  return storage::base64_encode(kova::testing::minisign_public_key_file(maker_key()));
}

// The required files, each holding its own name, "version.txt" holding `version_text`.
inline std::vector<kova::testing::RawZipEntry> component_entries(const std::string& version_text) {
  std::vector<kova::testing::RawZipEntry> entries;
  for (std::string_view file : REQUIRED_COMPONENT_FILES) {
    const std::string name(file);
    entries.push_back({.name = name, .data = name == "version.txt" ? version_text : "placeholder " + name,
                       .deflate = true});
  }
  return entries;
}

inline std::string signature_base64(const std::string& bytes, const std::string& comment,
                                    const kova::testing::MinisignSigner& signer = maker_key(), bool legacy = false) {
  return storage::base64_encode(kova::testing::minisign_sign(signer, bytes, comment, legacy));
}

inline std::string version_comment(const std::string& version) {
  return "timestamp:1750000000\tfile:ZoroRarudiVare-" + version + ".zip\tversion:" + version;
}

inline Manifest signed_manifest(const std::string& bytes, const std::string& version) {
  return Manifest{version,
                  "https://service.kova.example/updates/component/packages/ZoroRarudiVare-" + version + ".zip",
                  storage::sha256_upper_hex(bytes), signature_base64(bytes, version_comment(version)), "notes"};
}

}  // namespace kova::update::testing

#pragma once
// Minisign public-key and signature files, and the check of a signature over bytes.
// Only the pre-hashed algorithm ("ED": BLAKE2b-512 of the data, signed with Ed25519)
// verifies; the legacy one that signs the raw data parses but is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  // "ED" pre-hashed, "Ed" legacy.
  std::string algorithm;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A comment line, then the Base64 key line ("Ed", key id, key).
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// Untrusted comment line, signature line, "trusted comment: " line, global signature line.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);
// The key ids match, the algorithm is pre-hashed, the signature verifies over the
// data and the global signature over the signature and the trusted comment.
bool minisign_verifies(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

}  // namespace kova::update

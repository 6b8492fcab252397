#pragma once
// The simulated maker's signing: minisign key pairs from fixed seeds and signature
// files over bytes, pre-hashed ("ED") or legacy ("Ed"), with any trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::testing {

struct MinisignSigner {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

// The same seed text gives the same key pair and key id.
MinisignSigner minisign_signer_from_seed(std::string_view seed_text);
// The public-key file: a comment line ("minisign public key <ID>" unless given), then
// the Base64 key line.
std::string minisign_public_key_file(const MinisignSigner& signer, std::string_view comment = {});
std::string minisign_sign(const MinisignSigner& signer, std::string_view data, std::string_view trusted_comment,
                          bool legacy = false);

}  // namespace kova::testing

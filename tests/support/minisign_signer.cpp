#include "support/minisign_signer.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "storage/base64.h"

namespace kova::testing {
namespace {

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  char digits[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    out += digits;
  }
  return out;
}


}  // namespace

MinisignSigner minisign_signer_from_seed(std::string_view seed_text) {
  if (sodium_init() < 0) return {};
  std::array<std::uint8_t, 32> seed{};
  crypto_generichash(seed.data(), seed.size(), reinterpret_cast<const unsigned char*>(seed_text.data()),
                     seed_text.size(), nullptr, 0);
  MinisignSigner signer;
  crypto_sign_seed_keypair(signer.public_key.data(), signer.secret_key.data(), seed.data());
  std::array<std::uint8_t, 32> id_hash{};
  crypto_generichash(id_hash.data(), id_hash.size(), signer.public_key.data(), signer.public_key.size(), nullptr, 0);
  std::copy_n(id_hash.begin(), 8, signer.key_id.begin());
  return signer;
}

std::string minisign_public_key_file(const MinisignSigner& signer, std::string_view comment) {
  std::vector<std::uint8_t> line{'E', 'd'};
  line.insert(line.end(), signer.key_id.begin(), signer.key_id.end());
  line.insert(line.end(), signer.public_key.begin(), signer.public_key.end());
  const std::string first = comment.empty() ? "minisign public key " + key_id_text(signer.key_id) : std::string(comment);
  return "untrusted comment: " + first + "\n" +
         storage::base64_encode(line) + "\n";
}

std::string minisign_sign(const MinisignSigner& signer, std::string_view data, std::string_view trusted_comment,
                          bool legacy) {
  if (sodium_init() < 0) return {};
  std::array<std::uint8_t, 64> signature{};
  if (legacy) {
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         signer.secret_key.data());
  } else {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), signer.secret_key.data());
  }
  std::vector<std::uint8_t> line{'E', legacy ? std::uint8_t('d') : std::uint8_t('D')};
  line.insert(line.end(), signer.key_id.begin(), signer.key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), signer.secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + storage::base64_encode(line) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" +
         storage::base64_encode(std::vector<std::uint8_t>(global.begin(), global.end())) + "\n";
}

}  // namespace kova::testing

// The hash stream of the Linux build: libsodium's SHA-256 (the Windows build has
// the system's own, platform/win32/bcrypt_sha256.cpp).
#include <sodium.h>

#include "storage/sha256.h"

namespace kova::storage {

struct Sha256Stream::State {
  crypto_hash_sha256_state sodium;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  crypto_hash_sha256_init(&state_->sodium);
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->sodium, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

std::string Sha256Stream::final_upper_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->sodium, digest);
  return sha256_digest_upper_hex(digest);
}

}  // namespace kova::storage

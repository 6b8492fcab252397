#pragma once
// The SHA-256 digest of a pinned file as the build's pin headers spell it: 64
// upper-case hexadecimal digits.
#include <sodium.h>

#include <cstdio>
#include <string>

inline std::string pin_digest(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  for (std::size_t i = 0; i < crypto_hash_sha256_BYTES; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

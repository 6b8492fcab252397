// The hash stream of the Windows build: the system's SHA-256 (BCrypt).
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "storage/sha256.h"

namespace kova::storage {
namespace {

constexpr std::size_t kDigestBytes = 32;

// A hash that cannot even be set up leaves nothing to compare against; the process
// ends rather than answer a digest that means nothing.
void require(NTSTATUS status) {
  if (status < 0) std::abort();
}

// The system's SHA-256 provider, opened once for the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    require(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256Stream::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  require(BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  constexpr std::size_t kMostPerCall = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kMostPerCall) {
    const std::string_view part = bytes.substr(at, kMostPerCall);
    require(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())),
                           static_cast<ULONG>(part.size()), 0));
  }
}

std::string Sha256Stream::final_upper_hex() {
  unsigned char digest[kDigestBytes];
  require(BCryptFinishHash(state_->hash, digest, sizeof digest, 0));
  return sha256_digest_upper_hex(digest);
}

}  // namespace kova::storage

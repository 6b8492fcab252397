// The hash stream of the Linux build: OpenSSL's SHA-256 through its EVP interface,
// which runs on the CPU's SHA instructions where it has them (the Windows build has
// the system's own, platform/win32/bcrypt_sha256.cpp). libcrypto is mapped by the
// first hash, not at start: most tool modes never hash anything.
#include <openssl/evp.h>

#include <cstdlib>

#include "first_use_libraries.h"
#include "platform/posix/first_use/first_use.h"
#include "storage/sha256.h"

namespace kova::storage {
namespace {

constexpr const char* kLibcrypto = KOVA_LIBCRYPTO_SONAME;
constexpr std::size_t kDigestBytes = 32;

// libcrypto's digest functions, bound by the first hash. They are called through this
// table rather than by their names: a program that links OpenSSL itself (the test
// services) keeps its own.
struct Evp {
  decltype(&EVP_MD_CTX_new) context_new;
  decltype(&EVP_MD_CTX_free) context_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) finish;
};

const Evp& evp() {
  using platform::posix::first_use;
  static const Evp functions{
      first_use<decltype(EVP_MD_CTX_new)>(kLibcrypto, "EVP_MD_CTX_new"),
      first_use<decltype(EVP_MD_CTX_free)>(kLibcrypto, "EVP_MD_CTX_free"),
      first_use<decltype(EVP_sha256)>(kLibcrypto, "EVP_sha256"),
      first_use<decltype(EVP_DigestInit_ex)>(kLibcrypto, "EVP_DigestInit_ex"),
      first_use<decltype(EVP_DigestUpdate)>(kLibcrypto, "EVP_DigestUpdate"),
      first_use<decltype(EVP_DigestFinal_ex)>(kLibcrypto, "EVP_DigestFinal_ex")};
  return functions;
}

// A hash that cannot even be set up leaves nothing to compare against; the process
// ends rather than answer a digest that means nothing.
void require(bool done) {
  if (!done) std::abort();
}

}  // namespace

struct Sha256Stream::State {
  EVP_MD_CTX* context = nullptr;
  ~State() {
    if (context) evp().context_free(context);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  const Evp& f = evp();
  state_->context = f.context_new();
  require(state_->context != nullptr && f.init(state_->context, f.sha256(), nullptr) == 1);
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  require(evp().update(state_->context, bytes.data(), bytes.size()) == 1);
}

std::string Sha256Stream::final_upper_hex() {
  unsigned char digest[kDigestBytes];
  unsigned int length = 0;
  require(evp().finish(state_->context, digest, &length) == 1 && length == kDigestBytes);
  return sha256_digest_upper_hex(digest);
}

}  // namespace kova::storage

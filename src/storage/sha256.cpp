#include "storage/sha256.h"

#include <sodium.h>

#include <algorithm>

#include "platform/sys_error.h"

namespace kova::storage {
namespace {

constexpr std::size_t kStep = 65536;

std::string upper_hex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * crypto_hash_sha256_BYTES);
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace

std::string sha256_upper_hex(std::string_view bytes) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::size_t n = std::min(kStep, bytes.size() - at);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data() + at), n);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return upper_hex(digest);
}

struct Sha256Stream::State {
  crypto_hash_sha256_state sodium;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { crypto_hash_sha256_init(&state_->sodium); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->sodium, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256Stream::final_upper_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->sodium, digest);
  return upper_hex(digest);
}

Result<std::string> sha256_file_upper_hex(platform::FileSystem& files, const std::string& path) {
  auto content = files.read_file(path);
  if (!content) return fail(platform::os_error_text(content.error()));
  return sha256_upper_hex(*content);
}

}  // namespace kova::storage

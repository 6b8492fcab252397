/*
 * Parses the two minisign text formats into fixed-size fields and checks a signature against a
 * key. Both parsers split the text into lines, decode the Base64 ones to an exact length and cut
 * the bytes up by position. Verification then needs two Ed25519 checks to pass, one over the hash
 * of the data and one that ties the trusted comment to the signature.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "storage/base64.h"

namespace kova::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n"); one final line end is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\nb\n" gives two lines, because nothing is left after the last line end. A further blank
  // line counts as a line and makes the parsers refuse the text.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<std::vector<std::uint8_t>> decoded_line(std::string_view line, std::size_t size) {
  auto bytes = storage::base64_decode(trimmed(line));
  // The exact size is what lets the callers index and copy without checks of their own.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Requires `from + N` bytes in the input, which the sizes given to `decoded_line` ensure.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

bool sodium_ready() {
  // Initialised once, even with several threads calling; a failure is remembered and makes every
  // verification fail.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2) return std::nullopt;
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key. The comment line above it is
  // not looked at.
  auto bytes = decoded_line(lines[1], 42);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  auto bytes = decoded_line(lines[1], 74);
  auto global = decoded_line(lines[3], 64);
  if (!bytes || !global) return std::nullopt;
  MinisignSignature signature;
  signature.algorithm.assign(bytes->begin(), bytes->begin() + 2);
  if (signature.algorithm != "ED" && signature.algorithm != "Ed") return std::nullopt;
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 10);
  // Kept without trimming, since the global signature covers these exact bytes; the prefix is not
  // part of them.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

bool minisign_verifies(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
  if (!sodium_ready() || signature.key_id != key.key_id || signature.algorithm != "ED") return false;
  // 64 bytes, the full BLAKE2b-512 length; a shorter digest would not match what was signed.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  if (crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0) != 0)
    return false;
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return false;
  // The signed message is the 64 signature bytes followed by the comment, so a 20-character
  // comment makes 84 bytes. A changed comment fails here although the data still verifies.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                     global_message.size(), key.key.data()) == 0;
}

}  // namespace kova::update
